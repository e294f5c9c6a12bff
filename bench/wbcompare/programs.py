"""Running the two programs: finding them in a build tree, starting them
(directly or through the build's emulator) in a clean environment, the
time-out, the bound on what they print, and stopping them with compare,
whatever stops it: SIGTERM first, so that weighbits_bench removes its
temporary file, SIGKILL after a grace period."""
import ctypes
import os
import signal
import subprocess
import sys
import threading
import time

from . import BUILD_COMMAND, MAX_READ_BYTES, MAX_READ_MIB, Failure

# For the tests: a fixed time-out for every run, in seconds.
TIMEOUT_OVERRIDE = os.environ.get("WEIGHBITS_COMPARE_TIMEOUT")


class Programs:
    """The two programs of a build tree, and how to start them: directly, or
    through the build's emulator. Wine runs a MinGW build's .exe programs
    on this very CPU, so their rates are the CPU's; any other emulator
    (qemu-aarch64 for an AArch64 build) runs another architecture's code in
    its own, and `emulated` names it: the rates are then the emulator's."""

    def __init__(self, build):
        if not os.path.isdir(build):
            raise Failure(f"build directory {build} does not exist; build it with {BUILD_COMMAND}")
        self.emulator = cmake_emulator(build)
        self.windows = is_wine(self.emulator) or os.path.isfile(os.path.join(build, "weighbits.exe"))
        self.emulated = emulator_name(self.emulator) if self.emulator and not self.windows else None
        suffix = ".exe" if self.windows else ""
        self.program = os.path.join(build, "weighbits" + suffix)
        self.bench = os.path.join(build, "bench", "weighbits_bench" + suffix)
        for path in (self.program, self.bench):
            if not os.path.isfile(path) or not (self.emulator or os.access(path, os.X_OK)):
                raise Failure(f"{path} is missing; build it with {BUILD_COMMAND} "
                              "(weighbits_bench needs libbenchmark-dev)")

    def command(self, path, args=()):
        return [*self.emulator, path, *args]


def cmake_emulator(build):
    """CMAKE_CROSSCOMPILING_EMULATOR from the build's cache, as a command
    list: the program and the arguments CMake gives it (qemu's -L and -cpu)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
            for line in cache:
                name, _, value = line.rstrip("\n").partition("=")
                if name.split(":")[0] == "CMAKE_CROSSCOMPILING_EMULATOR":
                    return [part for part in value.split(";") if part]
    except OSError:
        pass
    return []


def emulator_name(emulator):
    """The emulator's program name, "qemu-aarch64" for /usr/bin/qemu-aarch64."""
    return os.path.basename(emulator[0]) if emulator else None


def is_wine(emulator):
    """Wine by its program's name: wine, wine64, wine-stable, wine64-stable."""
    return bool(emulator) and emulator_name(emulator).lower().startswith("wine")


def clean_environment():
    """The environment for the runs, without Google Benchmark's BENCHMARK_*
    variables, which would silently change what is run; and their names."""
    cleared = sorted(name for name in os.environ if name.startswith("BENCHMARK_"))
    env = {name: value for name, value in os.environ.items() if name not in cleared}
    env.setdefault("WINEDEBUG", "-all")
    return env, cleared


# A run is waited for in polls of POLL_SECONDS. A poll that returns more than
# STOPPED_GAP_SECONDS after the previous one means compare itself did not run
# in between: its process group was stopped (Ctrl-Z, kill -STOP) or the
# machine suspended. That gap is left out of the time-out, which so counts
# only the time in which the program could run.
POLL_SECONDS = 1.0
STOPPED_GAP_SECONDS = 5.0


def dies_with_compare():
    """For the child, between fork and exec: on Linux, SIGKILL when compare
    dies, however it dies (kill -9 included), so that no program is left
    timing on the CPU. The kernel sends it when the thread that started the
    child ends: compare starts every program from its main thread. None
    where the platform has no such call."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None
    parent = os.getpid()

    def arm():
        prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:  # compare died before the call could take effect
            os._exit(1)
    return arm


PR_SET_PDEATHSIG = 1  # from <linux/prctl.h>


# After SIGTERM a program gets GRACE_SECONDS to remove its temporary files
# and end as that signal ends it; only then is it killed.
GRACE_SECONDS = 5.0
READ_BYTES = 1 << 16  # one read of a program's output


def execute(command, name, timeout, env, suspect=None):
    """Runs a program to its end: (exit status, standard output, standard
    error as text). Whatever stops compare meanwhile (Ctrl-C, SIGTERM, a
    failure, the time-out) stops the program too: SIGTERM first, SIGKILL
    after a grace period, and it is waited for. `suspect` names what the
    caller gave that could make the program slow (a --filter), for the
    time-out's line."""
    if TIMEOUT_OVERRIDE:
        timeout = float(TIMEOUT_OVERRIDE)
    try:
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                stdin=subprocess.DEVNULL, preexec_fn=dies_with_compare())
    except OSError as error:
        raise Failure(cannot_start(command[0], error))
    with proc:
        try:
            stdout, stderr = wait_running(proc, name, timeout, suspect=suspect)
        except BaseException:
            stop(proc)
            raise
    return proc.returncode, decode(name, stdout, "standard output"), decode(name, stderr, "standard error")


PROGRAM_NAMES = ("weighbits", "weighbits_bench")


def cannot_start(path, error):
    """Why `path` could not start: a program of the build, which a build
    makes, or the emulator the build names, which it does not."""
    if os.path.splitext(os.path.basename(path))[0] in PROGRAM_NAMES:
        return f"cannot run {path}: {error.strerror}; build it with {BUILD_COMMAND}"
    return f"cannot run the build's emulator {path}: {error.strerror}; {emulator_advice(path)}"


def emulator_advice(path):
    """Where the emulator a build names comes from: a build cannot make it."""
    base = os.path.basename(path).lower()
    if base.startswith("qemu-"):
        return "install Debian's qemu-user (apt-get install qemu-user)"
    if base.startswith("wine"):
        return "install Debian's wine (apt-get install wine)"
    return "install it, or configure the build with another CMAKE_CROSSCOMPILING_EMULATOR"


def stop(proc, grace=GRACE_SECONDS):
    """SIGTERM, so that the program cleans up and ends as that signal ends
    it; SIGKILL if it has not ended within `grace` seconds, or when a second
    Ctrl-C comes meanwhile."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=grace)
    except (subprocess.TimeoutExpired, KeyboardInterrupt):
        proc.kill()
        proc.wait()


def wait_running(proc, name, timeout, clock=time.monotonic, suspect=None):
    """The program's output once it ends; fails when it has run `timeout`
    seconds, not counting the gaps in which compare was stopped, or has
    printed more than MAX_READ_BYTES on either stream."""
    output = Output(proc, name)
    running, last = 0.0, clock()
    while True:
        try:
            proc.wait(timeout=POLL_SECONDS)
            return output.texts()
        except subprocess.TimeoutExpired:
            pass
        output.check()
        now = clock()
        gap, last = now - last, now
        running += gap if gap <= STOPPED_GAP_SECONDS else 0.0
        if running >= timeout:
            cause = f", the program hung, or {suspect} slow to match?" if suspect else ", or the program hung?"
            raise Failure(f"{name} did not finish within {timeout:.0f} s, several times what it should take; "
                          f"stopped it (is the machine overloaded{cause})")


class Output:
    """A running program's standard output and error, each read as it comes
    by a thread of its own (pipes cannot be polled on Windows), up to
    MAX_READ_BYTES: past that the thread stops taking it, the program is
    stopped and the run fails, before the bytes can take compare's memory."""

    STREAMS = ("standard output", "standard error")

    def __init__(self, proc, name):
        self.name = name
        self.chunks = {stream: [] for stream in self.STREAMS}
        self.over = None
        self.readers = [threading.Thread(target=self.read, args=(pipe, stream), daemon=True)
                        for pipe, stream in zip((proc.stdout, proc.stderr), self.STREAMS)]
        for reader in self.readers:
            reader.start()

    def read(self, pipe, stream):
        size = 0
        while True:
            try:
                data = pipe.read1(READ_BYTES)
            except (OSError, ValueError):  # closed under it, once the program was stopped
                return
            if not data:
                return
            size += len(data)
            if size > MAX_READ_BYTES:
                self.over = stream
                return
            self.chunks[stream].append(data)

    def check(self):
        if self.over:
            raise Failure(f"{self.name} printed more than {MAX_READ_MIB} MiB on its {self.over}, more than any of "
                          "its runs prints; stopped it")

    def texts(self):
        """Both streams whole, once the program has ended and closed them."""
        for reader in self.readers:
            reader.join()
        self.check()
        return tuple(b"".join(self.chunks[stream]) for stream in self.STREAMS)


def run(command, name, timeout, env, suspect=None):
    """Runs a program to its end; its standard output and error as text.
    A program that fails is a failure of the run."""
    status, stdout, stderr = execute(command, name, timeout, env, suspect)
    if status != 0:
        how = f"exit status {status}" if status > 0 else f"signal {-status}"
        raise Failure(f"{name} failed with {how}{last_said(stderr, ': {}')}; rebuild it with {BUILD_COMMAND}")
    return stdout, stderr


def last_said(stderr, form):
    """A program's last line on standard error in `form`, for a message; or nothing."""
    lines = stderr.strip().splitlines()
    return form.format(lines[-1]) if lines else ""


def decode(name, data, stream):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Failure(f"{name} printed bytes that are not UTF-8 on its {stream} (at byte {error.start})")
