"""Runs weighbits and weighbits_bench, parses what they print, and reads the
host. Everything here talks to the outside world; what it returns is plain
data for analyse."""
import json
import math
import os
import re
import subprocess
import sys
import time

from . import BUILD_COMMAND, Failure

MIB = 2**20
DEFAULT_BYTES = 16384  # weighbits' buffer, and weighbits_bench's size without --size

# Google Benchmark settings per kind of run. Repetitions are the samples: the
# 16 KiB run, which decides the verdicts, gets the most; the sweep's small
# sizes are fast and many; the large sizes, bound by a memory bandwidth that a
# shared host gives unevenly, get longer samples. Repetitions are interleaved
# at random across entries, so that a slow moment of the host is spread over
# every entry instead of landing on one.
RUNS = {
    "16k": {"min_time": 0.25, "repetitions": 6},
    "sizes": {"min_time": 0.05, "repetitions": 3},
    "large": {"min_time": 0.2, "repetitions": 5},
}
LARGE_BYTES = 4 * MIB  # from this size on, an entry is in the "large" run
MAX_BYTES = 256 * MIB

REPORT_LINE = re.compile(r"^(.+):\t(\d+(?:\.\d+)?) M/s\t//(\d+)$")
CPUINFO = os.environ.get("WEIGHBITS_COMPARE_CPUINFO", "/proc/cpuinfo")
# For the tests: a fixed time-out for every run, in seconds.
TIMEOUT_OVERRIDE = os.environ.get("WEIGHBITS_COMPARE_TIMEOUT")


class Programs:
    """The two programs of a build tree, and how to start them: directly, or
    through the build's emulator (Wine for a MinGW build)."""

    def __init__(self, build):
        if not os.path.isdir(build):
            raise Failure(f"build directory {build} does not exist; build it with {BUILD_COMMAND}")
        self.emulator = cmake_emulator(build)
        suffix = ".exe" if self.emulator or os.path.isfile(os.path.join(build, "weighbits.exe")) else ""
        self.program = os.path.join(build, "weighbits" + suffix)
        self.bench = os.path.join(build, "bench", "weighbits_bench" + suffix)
        for path in (self.program, self.bench):
            if not os.path.isfile(path) or not (self.emulator or os.access(path, os.X_OK)):
                raise Failure(f"{path} is missing; build it with {BUILD_COMMAND} "
                              "(weighbits_bench needs libbenchmark-dev)")

    def command(self, path, args=()):
        return [*self.emulator, path, *args]


def cmake_emulator(build):
    """CMAKE_CROSSCOMPILING_EMULATOR from the build's cache, as a command list."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
            for line in cache:
                name, _, value = line.rstrip("\n").partition("=")
                if name.split(":")[0] == "CMAKE_CROSSCOMPILING_EMULATOR":
                    return [part for part in value.split(";") if part]
    except OSError:
        pass
    return []


def clean_environment():
    """The environment for the runs, without Google Benchmark's BENCHMARK_*
    variables, which would silently change what is run; and their names."""
    cleared = sorted(name for name in os.environ if name.startswith("BENCHMARK_"))
    env = {name: value for name, value in os.environ.items() if name not in cleared}
    env.setdefault("WINEDEBUG", "-all")
    return env, cleared


def run(command, name, timeout, env):
    """Runs a program to its end; its standard output and error as text."""
    if TIMEOUT_OVERRIDE:
        timeout = float(TIMEOUT_OVERRIDE)
    try:
        proc = subprocess.run(command, capture_output=True, timeout=timeout, env=env, stdin=subprocess.DEVNULL)
    except OSError as error:
        raise Failure(f"cannot run {command[0]}: {error.strerror}; build it with {BUILD_COMMAND}")
    except subprocess.TimeoutExpired:
        raise Failure(f"{name} did not finish within {timeout:.0f} s, several times what it should take; "
                      "stopped it (is the machine overloaded, or the program hung?)")
    stdout = decode(name, proc.stdout, "standard output")
    stderr = decode(name, proc.stderr, "standard error")
    if proc.returncode != 0:
        how = f"exit status {proc.returncode}" if proc.returncode > 0 else f"signal {-proc.returncode}"
        said = stderr.strip().splitlines()
        said = f": {said[-1]}" if said else ""
        raise Failure(f"{name} failed with {how}{said}; rebuild it with {BUILD_COMMAND}")
    return stdout, stderr


def decode(name, data, stream):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Failure(f"{name} printed bytes that are not UTF-8 on its {stream} (at byte {error.start})")


# ---------------------------------------------------------------- weighbits


def parse_report(name, text):
    """The banner, the compiler line and every report line's rate and count."""
    lines = [line.rstrip("\r") for line in text.splitlines()]
    if not lines or not lines[0].startswith("weighbits v"):
        raise Failure(f"{name} printed no weighbits report (its first line is not the banner)")
    compiler = next((line[len("Compiler: "):].strip() for line in lines if line.startswith("Compiler: ")), "")
    rates, counts = {}, {}
    for line in lines[1:]:
        if not line or line.startswith("Compiler: "):
            continue
        match = REPORT_LINE.match(line)
        if not match:
            raise Failure(f"{name} printed a line that is not a report line: {line[:80]!r}")
        rates[match.group(1)] = float(match.group(2))
        counts[match.group(1)] = int(match.group(3))
    if not rates:
        raise Failure(f"{name} printed no report lines")
    return {"banner": lines[0].strip(), "compiler": compiler, "rates": rates, "counts": counts}


# ---------------------------------------------------------------- weighbits_bench


def reject_constant(constant):
    raise ValueError(f"{constant} is not a number JSON allows")


def parse_bench(name, text):
    """Google Benchmark's JSON, checked: every iteration entry with a string
    name and, unless it is an error (a skip), a finite positive rate."""
    try:
        data = json.loads(text, parse_constant=reject_constant)
    except ValueError as error:
        raise Failure(f"{name} printed no valid JSON on standard output ({error}); rebuild it with {BUILD_COMMAND}")
    if not isinstance(data, dict) or not isinstance(data.get("benchmarks"), list):
        raise Failure(f"{name} printed JSON without a \"benchmarks\" list")
    context = data.get("context")
    if not isinstance(context, dict):
        raise Failure(f"{name} printed JSON without a \"context\" object")
    entries = []
    for entry in data["benchmarks"]:
        if not isinstance(entry, dict):
            raise Failure(f"{name} printed a benchmark that is not an object")
        if entry.get("run_type", "iteration") != "iteration":
            continue
        for key in ("name", "run_name"):
            if not isinstance(entry.get(key, ""), str):
                raise Failure(f"{name} printed a benchmark whose {key} is not a string: {entry.get(key)!r}")
        if not entry.get("run_name") and not entry.get("name"):
            raise Failure(f"{name} printed a benchmark without a name")
        if not entry.get("error_occurred"):
            rate = entry.get("bytes_per_second")
            if isinstance(rate, bool) or not isinstance(rate, (int, float)) or not math.isfinite(rate) or rate <= 0:
                raise Failure(f"{name} printed a rate that is not a positive number for "
                              f"{entry.get('run_name') or entry.get('name')}: {rate!r}")
        entries.append(entry)
    if not entries:
        raise Failure(f"{name} printed no benchmarks (does the filter match nothing?)")
    return {"benchmarks": entries, "context": context}


def entry_name(entry):
    return entry.get("run_name") or entry["name"]


def split_size(name):
    """'peer:avx2-lookup/4096' -> ('peer:avx2-lookup', 4096); no size -> (name, DEFAULT_BYTES)."""
    base, slash, size = name.rpartition("/")
    if slash and size.isdigit():
        return base, int(size)
    return name, DEFAULT_BYTES


def bench_args(kind, sizes=(), extra=(), filter_regex=None):
    settings = RUNS[kind]
    args = ["--benchmark_format=json", f"--benchmark_min_time={settings['min_time']}",
            f"--benchmark_repetitions={settings['repetitions']}", "--benchmark_enable_random_interleaving=true",
            "--benchmark_report_aggregates_only=false", "--benchmark_display_aggregates_only=false"]
    if filter_regex:
        args.append(f"--benchmark_filter={filter_regex}")
    for size in sizes:
        args += ["--size", str(size)]
    return args + list(extra)


def sweep_sizes(programs, env):
    """The sizes that weighbits_bench --sweep times, as the program lists them."""
    stdout, _ = run(programs.command(programs.bench, ["--sweep", "--benchmark_list_tests=true"]),
                    os.path.basename(programs.bench), 120, env)
    sizes = sorted({split_size(line.strip())[1] for line in stdout.splitlines() if "/" in line})
    if not sizes:
        raise Failure(f"{programs.bench} --sweep lists no sizes")
    return sizes


# ---------------------------------------------------------------- the host


def cpu_from_context(context):
    """The CPU as weighbits_bench names it from CPUID: the same on every OS."""
    def number(key):
        value = context.get(key)
        return int(value) if isinstance(value, str) and value.isdigit() else None
    brand = context.get("cpu_brand")
    if not isinstance(brand, str) or not brand.strip():
        return None
    return {"model_name": brand.strip(), "family": number("cpu_family"), "model": number("cpu_model"),
            "stepping": number("cpu_stepping"), "source": "CPUID"}


def cpu_from_cpuinfo():
    """The CPU as /proc/cpuinfo names it, for a bench that does not say."""
    info = {"model_name": None, "family": None, "model": None, "stepping": None, "source": CPUINFO}
    keys = {"model name": "model_name", "cpu family": "family", "model": "model", "stepping": "stepping"}
    try:
        with open(CPUINFO, encoding="utf-8", errors="replace") as cpuinfo:
            for line in cpuinfo:
                if not line.strip():
                    break  # the first processor tells for all
                key, _, value = line.partition(":")
                key = keys.get(key.strip())
                if key:
                    value = value.strip()
                    info[key] = int(value) if key != "model_name" and value.isdigit() else value
    except OSError:
        pass
    return info


def pin(cpu):
    """Runs this process, and so both programs, on one core."""
    if not hasattr(os, "sched_setaffinity"):
        raise Failure("--pin needs os.sched_setaffinity, which this OS does not have; pin with the OS's own tool")
    allowed = os.sched_getaffinity(0)
    if cpu not in allowed:
        raise Failure(f"--pin {cpu}: this process may run only on CPUs {format_cpus(allowed)}")
    os.sched_setaffinity(0, {cpu})


def format_cpus(cpus):
    return ",".join(str(cpu) for cpu in sorted(cpus))


# ---------------------------------------------------------------- progress


class Progress:
    """One line per step on standard error, with the time so far and an
    estimate of the time left, also when standard error is a file or a pipe.
    The estimate scales the plan by how long the finished steps took against
    their planned time."""

    def __init__(self, steps, quiet=False, out=None, clock=time.monotonic):
        self.steps = steps  # [(label, planned seconds)]
        self.quiet = quiet
        self.out = out or sys.stderr
        self.clock = clock
        self.start = clock()
        self.done_planned = 0.0

    def step(self, index):
        label, planned = self.steps[index]
        if not self.quiet:
            elapsed = self.clock() - self.start
            left_planned = sum(seconds for _, seconds in self.steps[index:])
            scale = elapsed / self.done_planned if self.done_planned > 0 else 1.0
            print(f"compare: [{minutes(elapsed)}] {label}; {about(left_planned * scale)} left",
                  file=self.out, flush=True)
        return planned

    def finish(self, index):
        self.done_planned += self.steps[index][1]


def minutes(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


def about(seconds):
    if seconds < 90:
        return f"about {max(5, int(round(seconds / 5.0)) * 5)} s"
    return f"about {int(round(seconds / 60.0))} min"


# ---------------------------------------------------------------- a whole measurement


def plan(rounds, sizes, entries_count):
    """The runs of every round, each (round, what, kind, sizes, planned seconds).
    Google Benchmark takes about twice its minimum time per repetition, with
    the warm-up and the estimate of the iterations."""
    def bench_seconds(kind, count):
        settings = RUNS[kind]
        return 2.2 * settings["min_time"] * settings["repetitions"] * entries_count * count + 2

    small = [size for size in sizes if size < LARGE_BYTES]
    large = [size for size in sizes if size >= LARGE_BYTES]
    steps = []
    for index in range(rounds):
        prefix = f"round {index + 1}/{rounds}"
        steps.append((index, f"{prefix}: weighbits", "program", (), 30.0))
        steps.append((index, f"{prefix}: weighbits_bench at 16 KiB", "16k", (), bench_seconds("16k", 1)))
        if small:
            steps.append((index, f"{prefix}: weighbits_bench at {len(small)} sizes below 4 MiB", "sizes", small,
                          bench_seconds("sizes", len(small))))
        if large:
            steps.append((index, f"{prefix}: weighbits_bench at {len(large)} sizes from 4 MiB", "large", large,
                          bench_seconds("large", len(large))))
    return steps


def timeout_for(planned):
    """Generous: five times the planned time, and at least five minutes."""
    return max(300.0, 5 * planned)


def measure(programs, rounds, sizes, filter_regex=None, extra=(), quiet=False, entries_count=22):
    """Every round's runs. Returns {"rounds": [{"program": report, "bench":
    [run...]}], "cleared_env": [...], "stderr": [...]}; a bench run is
    {"kind", "round", "benchmarks", "context"}."""
    env, cleared = clean_environment()
    steps = plan(rounds, sizes, entries_count)
    progress = Progress([(label, seconds) for _, label, _, _, seconds in steps], quiet)
    measured = {"rounds": [{"program": None, "bench": []} for _ in range(rounds)], "cleared_env": cleared,
                "stderr": []}
    for index, (round_index, _, kind, step_sizes, _) in enumerate(steps):
        planned = progress.step(index)
        current = measured["rounds"][round_index]
        if kind == "program":
            name = os.path.basename(programs.program)
            stdout, stderr = run(programs.command(programs.program), name, timeout_for(planned), env)
            current["program"] = parse_report(name, stdout)
        else:
            name = os.path.basename(programs.bench)
            args = bench_args(kind, step_sizes, extra, filter_regex)
            stdout, stderr = run(programs.command(programs.bench, args), name, timeout_for(planned), env)
            current["bench"].append({"kind": kind, "round": round_index, **parse_bench(name, stdout)})
        for line in stderr.splitlines():
            line = line.strip()
            if line and line not in measured["stderr"]:
                measured["stderr"].append(line)
        progress.finish(index)
    return measured
