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

from . import BUILD_COMMAND, MIB, Failure, placements, tell
from .analyse import describe_entries, split_size
from .report import counted
from .results import finite_float, reject_constant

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
    # Every routine at every further copy of its code, 16 KiB only: many
    # entries, so short samples; their medians span a range, which needs
    # no interval.
    "placements": {"min_time": 0.01, "repetitions": 3},
}
# Windows counts a thread's CPU time, over which Google Benchmark rates, in
# scheduler ticks of 10 to 16 ms: there a repetition lasts at least this long,
# so that one tick is a few per cent of it at most.
WINDOWS_MIN_TIME = 0.5
LARGE_BYTES = 4 * MIB  # from this size on, an entry is in the "large" run
MAX_BYTES = 256 * MIB

TIME_UNITS = ("ns", "us", "ms", "s")  # Google Benchmark's, which its tools convert
REPORT_LINE = re.compile(r"^(.+):\t(\d+(?:\.\d+)?) M/s\t//(\d+)$")
CPUINFO = os.environ.get("WEIGHBITS_COMPARE_CPUINFO", "/proc/cpuinfo")
# Linux's account of each CPU's time since boot; the tests hand in their own.
PROC_STAT = os.environ.get("WEIGHBITS_COMPARE_PROC_STAT", "/proc/stat")
TICK_HZ = os.sysconf("SC_CLK_TCK") if hasattr(os, "sysconf") else 100  # /proc/stat's unit, USER_HZ
LIST_SECONDS = 120  # a listing starts the program and prints names: seconds, even under Wine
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
        self.windows = suffix == ".exe"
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


# A run is waited for in polls of POLL_SECONDS. A poll that returns more than
# STOPPED_GAP_SECONDS after the previous one means compare itself did not run
# in between: its process group was stopped (Ctrl-Z, kill -STOP) or the
# machine suspended. That gap is left out of the time-out, which so counts
# only the time in which the program could run.
POLL_SECONDS = 1.0
STOPPED_GAP_SECONDS = 5.0


def execute(command, name, timeout, env):
    """Runs a program to its end: (exit status, standard output, standard
    error as text). Whatever stops compare meanwhile (Ctrl-C, SIGTERM, a
    failure) stops the program too: it is killed and waited for."""
    if TIMEOUT_OVERRIDE:
        timeout = float(TIMEOUT_OVERRIDE)
    try:
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                stdin=subprocess.DEVNULL)
    except OSError as error:
        raise Failure(f"cannot run {command[0]}: {error.strerror}; build it with {BUILD_COMMAND}")
    with proc:
        try:
            stdout, stderr = wait_running(proc, name, timeout)
        except BaseException:
            proc.kill()
            proc.wait()
            raise
    return proc.returncode, decode(name, stdout, "standard output"), decode(name, stderr, "standard error")


def wait_running(proc, name, timeout, clock=time.monotonic):
    """The program's output once it ends; fails when it has run `timeout`
    seconds, not counting the gaps in which compare was stopped."""
    running, last = 0.0, clock()
    while True:
        try:
            return proc.communicate(timeout=POLL_SECONDS)
        except subprocess.TimeoutExpired:
            pass
        now = clock()
        gap, last = now - last, now
        running += gap if gap <= STOPPED_GAP_SECONDS else 0.0
        if running >= timeout:
            raise Failure(f"{name} did not finish within {timeout:.0f} s, several times what it should take; "
                          "stopped it (is the machine overloaded, or the program hung?)")


def run(command, name, timeout, env):
    """Runs a program to its end; its standard output and error as text.
    A program that fails is a failure of the run."""
    status, stdout, stderr = execute(command, name, timeout, env)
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


# ---------------------------------------------------------------- weighbits


def parse_report(name, text):
    """The banner, the compiler line and every report line's rate and count.
    Every line counts the same buffer, so every count must be the same, and
    every rate positive: the program rates at least one batch over at least
    half a second."""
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
    slow = next((routine for routine, rate in rates.items() if rate <= 0), None)
    if slow:
        raise Failure(f"{name} printed a rate that is not positive for {slow}: {rates[slow]:.0f} M/s")
    check_counts(name, counts)
    return {"banner": lines[0].strip(), "compiler": compiler, "rates": rates, "counts": counts}


def check_counts(name, counts):
    """Fails, naming the routine and both counts, when a line's count differs
    from the one most lines give: a routine that counts wrong is never ok."""
    values = list(counts.values())
    common = max(values, key=values.count)  # on a tie, the first line's
    odd = next((routine for routine, count in counts.items() if count != common), None)
    if odd:
        raise Failure(f"{name} printed the count {counts[odd]} for {odd}, but {common} for "
                      f"{counted(values.count(common), 'other routine')}: "
                      "every routine counts the same buffer")


# ---------------------------------------------------------------- weighbits_bench


def parse_bench(name, text):
    """Google Benchmark's JSON, checked: every iteration entry with a string
    name and, unless it is an error (a skip), the times and the finite
    positive rate that Google Benchmark's own tools read from it."""
    try:
        data = json.loads(text, parse_constant=reject_constant, parse_float=finite_float)
    except (ValueError, RecursionError) as error:
        raise Failure(f"{name} printed no valid JSON on standard output ({error}); rebuild it with {BUILD_COMMAND}")
    if not isinstance(data, dict) or not isinstance(data.get("benchmarks"), list):
        raise Failure(f"{name} printed JSON without a \"benchmarks\" list")
    context = data.get("context")
    if not isinstance(context, dict):
        raise Failure(f"{name} printed JSON without a \"context\" object")
    entries = [entry for entry in data["benchmarks"] if checked_entry(name, entry)]
    if not entries and data["benchmarks"]:
        raise Failure(f"{name} printed only aggregates (mean, median, stddev), no repetitions to take samples "
                      "from: leave out --benchmark_report_aggregates_only after --")
    if not entries:
        raise Failure(f"{name} printed no benchmarks")
    return {"benchmarks": entries, "context": context}


def checked_entry(name, entry):
    """True for an iteration entry fit to keep, False for an aggregate;
    anything else is a bench that does not write what Google Benchmark does."""
    if not isinstance(entry, dict):
        raise Failure(f"{name} printed a benchmark that is not an object")
    if entry.get("run_type", "iteration") != "iteration":
        return False
    label = entry.get("run_name", entry.get("name"))
    for key, value in (("name", entry.get("name")), ("run_name", label)):
        if not isinstance(value, str) or not value:
            raise Failure(f"{name} printed a benchmark whose {key} is not a string: {value!r:.60}")
    if entry.get("error_occurred"):
        return True  # a skip: no times and no rate
    for key in ("real_time", "cpu_time", "bytes_per_second"):
        value = entry.get(key)
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value <= 0:
            raise Failure(f"{name} printed a {key} that is not a positive number for {label}: {value!r:.60}")
    if entry.get("time_unit") not in TIME_UNITS:
        raise Failure(f"{name} printed a time_unit that Google Benchmark does not write for {label}: "
                      f"{entry.get('time_unit')!r:.60}")
    return True


def min_time(kind, windows=False):
    seconds = RUNS[kind]["min_time"]
    return max(seconds, WINDOWS_MIN_TIME) if windows else seconds


def bench_args(kind, sizes=(), extra=(), filter_regex=None, windows=False):
    args = ["--benchmark_format=json", f"--benchmark_min_time={min_time(kind, windows)}",
            f"--benchmark_repetitions={RUNS[kind]['repetitions']}", "--benchmark_enable_random_interleaving=true",
            "--benchmark_report_aggregates_only=false", "--benchmark_display_aggregates_only=false"]
    return args + bench_selection(sizes, extra, filter_regex)


def bench_selection(sizes=(), extra=(), filter_regex=None):
    """The flags that decide what a bench run times, the same for its listing."""
    args = [f"--benchmark_filter={filter_regex}"] if filter_regex else []
    for size in sizes:
        args += ["--size", str(size)]
    return args + list(extra)


def run_kinds(sizes):
    """{kind: sizes} of the bench runs of a round: 16 KiB, then the sizes
    below LARGE_BYTES and those from it on, where there are any."""
    kinds = {"16k": [], "sizes": [size for size in sizes if size < LARGE_BYTES],
             "large": [size for size in sizes if size >= LARGE_BYTES]}
    return {kind: found for kind, found in kinds.items() if kind == "16k" or found}


def listed_names(programs, env, args):
    """weighbits_bench's exit status, the names it lists with `args` (none
    when it failed) and its standard error."""
    status, stdout, stderr = execute(programs.command(programs.bench, ["--benchmark_list_tests=true", *args]),
                                     os.path.basename(programs.bench), LIST_SECONDS, env)
    names = [line.strip() for line in stdout.splitlines() if line.strip()] if status == 0 else []
    return status, names, stderr


def list_runs(programs, env, kinds, filter_regex=None, extra=()):
    """{kind: the names that run of weighbits_bench will time}, as the
    program lists them with that run's own flags, --filter and the flags
    after -- included: its own regular expressions decide what a filter
    selects, at every size. A run that selects nothing is left out of the
    rounds. Fails before anything is timed when no run selects anything,
    when sizes were asked for and none is selected there, and when flags
    after -- would have the 16 KiB run time other sizes."""
    listed, said = {}, ""
    for kind, sizes in kinds.items():
        status, listed[kind], stderr = listed_names(programs, env, bench_selection(sizes, extra, filter_regex))
        said = said or last_said(stderr, " (it said: {})")
        if status != 0 and not filter_regex:
            raise Failure(f"{programs.bench} cannot list its benchmarks (exit status {status}){said}; "
                          f"rebuild it with {BUILD_COMMAND}")
    if not any(listed.values()):
        if filter_regex:
            raise Failure(f"--filter {filter_regex!r} selects none of weighbits_bench's routines and peers{said}")
        raise Failure(f"{programs.bench} lists no benchmarks{said}; rebuild it with {BUILD_COMMAND}")
    sized = [kind for kind in listed if kind != "16k"]
    if sized and not any(listed[kind] for kind in sized):
        example = f"{listed['16k'][0]}/{kinds[sized[0]][0]}"
        raise Failure(f"--filter {filter_regex!r} selects nothing at the sizes of --size and --sweep, where every "
                      f"name ends in /BYTES ({example}); end it with (/[0-9]+)?$ to select at every size")
    resized = [name for name in listed["16k"] if split_size(name)[0] != name]
    if resized:
        raise Failure(f"the flags after -- have the 16 KiB run time other sizes ({resized[0]}), which leaves the "
                      "verdicts without their samples: give --size and --sweep to compare instead")
    return listed


def list_placements(programs, env, filter_regex=None, extra=()):
    """The placements of the routines --filter selects at 16 KiB, as
    weighbits_bench --placements lists them; none from a build that has none
    (MSVC, LTO), from a bench older than the flag, or where the filter
    selects nothing at 16 KiB."""
    _, names, _ = listed_names(programs, env, ["--placements", *bench_selection((), extra, filter_regex)])
    return [name for name in names if placements.split(name)[1] is not None]


def sweep_sizes(programs, env):
    """The sizes that weighbits_bench --sweep times, as the program lists them."""
    stdout, _ = run(programs.command(programs.bench, ["--sweep", "--benchmark_list_tests=true"]),
                    os.path.basename(programs.bench), LIST_SECONDS, env)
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
    vendor = context.get("cpu_vendor")
    return {"model_name": brand.strip(), "vendor": vendor.strip() if isinstance(vendor, str) else None,
            "family": number("cpu_family"), "model": number("cpu_model"), "stepping": number("cpu_stepping"),
            "source": "CPUID"}


def cpu_from_cpuinfo():
    """The CPU as /proc/cpuinfo names it, for a bench that does not say."""
    info = {"model_name": None, "vendor": None, "family": None, "model": None, "stepping": None, "source": CPUINFO}
    keys = {"model name": "model_name", "vendor_id": "vendor", "cpu family": "family", "model": "model",
            "stepping": "stepping"}
    try:
        with open(CPUINFO, encoding="utf-8", errors="replace") as cpuinfo:
            for line in cpuinfo:
                if not line.strip():
                    break  # the first processor tells for all
                key, _, value = line.partition(":")
                key = keys.get(key.strip())
                if key:
                    value = value.strip()
                    info[key] = int(value) if key not in ("model_name", "vendor") and value.isdigit() else value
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


def cpu_ticks(cpu=None):
    """One CPU's line of /proc/stat (every CPU's together when `cpu` is
    None) in clock ticks: {"busy", "steal", "total"}; None where there is no
    such file or line (not Linux). Busy is user, nice, system, irq and
    softirq; guest time is already inside user."""
    label = "cpu" if cpu is None else f"cpu{cpu}"
    try:
        with open(PROC_STAT, encoding="ascii", errors="replace") as stat:
            for line in stat:
                fields = line.split()
                if fields and fields[0] == label and all(field.isdigit() for field in fields[1:]):
                    user, nice, system, idle, iowait, irq, softirq, steal = \
                        ([int(field) for field in fields[1:9]] + [0] * 8)[:8]
                    busy = user + nice + system + irq + softirq
                    return {"busy": busy, "steal": steal, "total": busy + idle + iowait + steal}
    except OSError:
        pass
    return None


def host_reading(cpu):
    """The clock, the CPU's ticks and the processor time of compare and its
    finished children, to be taken before and after a step."""
    times = os.times()
    return {"clock": time.monotonic(), "ticks": cpu_ticks(cpu),
            "own_seconds": times.user + times.system + times.children_user + times.children_system}


def step_host(before, after):
    """What a step's CPU did meanwhile: wall seconds, the ticks of /proc/stat
    (None where it cannot be read) and the seconds our own processes ran."""
    ticks = None
    if before["ticks"] and after["ticks"]:
        ticks = {key: after["ticks"][key] - before["ticks"][key] for key in before["ticks"]}
    return {"wall_seconds": after["clock"] - before["clock"], "ticks": ticks, "tick_hz": TICK_HZ,
            "own_seconds": after["own_seconds"] - before["own_seconds"]}


# ---------------------------------------------------------------- progress


class Progress:
    """One line per step on standard error, with the time so far and an
    estimate of the time left, also when standard error is a file or a pipe.
    At first the estimate is the plan; then each remaining step's planned
    time is scaled by how long the finished steps of its kind took against
    their plan (weighbits and Google Benchmark are apart), and a kind not yet
    run by all finished steps."""

    def __init__(self, steps, quiet=False, out=None, clock=time.monotonic):
        self.steps = steps  # [(label, kind, planned seconds)]
        self.quiet = quiet
        self.out = out or sys.stderr
        self.clock = clock
        self.start = clock()
        self.started = self.start
        self.taken = {}  # kind -> [seconds taken, seconds planned] of its finished steps

    def scale(self, kind):
        """Taken over planned, for the finished steps of `kind`, or of every kind."""
        pairs = [self.taken[kind]] if kind in self.taken else list(self.taken.values())
        planned = sum(pair[1] for pair in pairs)
        return sum(pair[0] for pair in pairs) / planned if planned > 0 else 1.0

    def left(self, index):
        return sum(planned * self.scale(kind) for _, kind, planned in self.steps[index:])

    def step(self, index):
        label, _, planned = self.steps[index]
        self.started = self.clock()
        if not self.quiet:
            tell(f"compare: [{minutes(self.started - self.start)}] {label}; {about(self.left(index))} left", self.out)
        return planned

    def finish(self, index):
        _, kind, planned = self.steps[index]
        pair = self.taken.setdefault(kind, [0.0, 0.0])
        pair[0] += self.clock() - self.started
        pair[1] += planned


def minutes(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


def about(seconds):
    if seconds < 90:
        return f"about {max(5, int(round(seconds / 5.0)) * 5)} s"
    return f"about {int(round(seconds / 60.0))} min"


# ---------------------------------------------------------------- a whole measurement

PROGRAM_SECONDS = 30.0  # weighbits: sixteen routines, each the best of three trials of at least half a second
# Google Benchmark per repetition and entry, over its minimum time: the
# estimate of the iterations and the start of each entry (1.4 in a run of
# this tree on a shared 15-core host).
BENCH_OVERHEAD = 1.5
BENCH_START_SECONDS = 2.0


def plan(rounds, sizes, entries_count, windows=False, skip=(), placed=()):
    """The runs of every round, each (round, what, kind, sizes, planned
    seconds); the bench runs of a kind in `skip`, which select nothing, are
    left out. `placed` are the placements, which run after the 16 KiB run,
    at 16 KiB, with their routines' own code."""
    def bench_seconds(kind, count, entries=entries_count):
        return (BENCH_OVERHEAD * min_time(kind, windows) * RUNS[kind]["repetitions"] * entries * count
                + BENCH_START_SECONDS)

    kinds = {kind: found for kind, found in run_kinds(sizes).items() if kind not in skip}
    what = {"16k": lambda found: "at 16 KiB", "sizes": lambda found: f"at {counted(len(found), 'size')} below 4 MiB",
            "large": lambda found: f"at {counted(len(found), 'size')} from 4 MiB"}
    steps = []
    for index in range(rounds):
        prefix = f"round {index + 1}/{rounds}"
        steps.append((index, f"{prefix}: weighbits", "program", (), PROGRAM_SECONDS))
        for kind, found in kinds.items():
            steps.append((index, f"{prefix}: weighbits_bench {what[kind](found)}", kind, found,
                          bench_seconds(kind, max(1, len(found)))))
            if kind == "16k" and placed:
                timed = len(placed) + len({placements.split(name)[0] for name in placed})
                steps.append((index, f"{prefix}: weighbits_bench, {len(placed)} placements at 16 KiB", "placements",
                              (), bench_seconds("placements", 1, timed)))
    return steps


def timeout_for(planned):
    """Generous: five times the planned time, and at least five minutes."""
    return max(300.0, 5 * planned)


def measure(programs, rounds, sizes, filter_regex=None, extra=(), quiet=False, entries_count=22, skip=(),
            pinned_cpu=None, placed=()):
    """Every round's runs, with the placements `placed` (list_placements)
    in each. Returns {"rounds": [{"program": report, "bench": [run...]}],
    "steps": [...], "cleared_env": [...], "stderr": [...]}; a bench run is
    {"kind", "round", "benchmarks", "context"}, a step {"round", "kind",
    **step_host} read on the pinned CPU, or on every CPU unpinned."""
    env, cleared = clean_environment()
    steps = plan(rounds, sizes, entries_count, programs.windows, skip, placed)
    progress = Progress([(label, kind, seconds) for _, label, kind, _, seconds in steps], quiet)
    measured = {"rounds": [{"program": None, "bench": []} for _ in range(rounds)], "steps": [],
                "cleared_env": cleared, "stderr": []}
    for index, (round_index, _, kind, step_sizes, _) in enumerate(steps):
        planned = progress.step(index)
        before = host_reading(pinned_cpu)
        current = measured["rounds"][round_index]
        if kind == "program":
            name = os.path.basename(programs.program)
            stdout, stderr = run(programs.command(programs.program), name, timeout_for(planned), env)
            current["program"] = parse_report(name, stdout)
        else:
            name = os.path.basename(programs.bench)
            if kind == "placements":
                args = ["--placements", *bench_args(kind, (), extra, placements.bench_filter(placed), programs.windows)]
            else:
                args = bench_args(kind, step_sizes, extra, filter_regex, programs.windows)
            stdout, stderr = run(programs.command(programs.bench, args), name, timeout_for(planned), env)
            current["bench"].append({"kind": kind, "round": round_index, **parse_bench(name, stdout)})
            describe_entries(current["bench"][-1]["context"])  # a stale build fails now, not after every round
        measured["steps"].append({"round": round_index, "kind": kind, **step_host(before, host_reading(pinned_cpu))})
        for line in stderr.splitlines():
            line = line.strip()
            if line and line not in measured["stderr"]:
                measured["stderr"].append(line)
        progress.finish(index)
    return measured
