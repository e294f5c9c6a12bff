"""The plan of a measurement and its progress line: the kinds of bench run
and their Google Benchmark flags, every round's steps with their planned
seconds and time-outs, and the line per step with the time left."""
import sys
import time

from . import MIB, counted, placements, tell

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
                routines = {placements.split(name)[0] for name in placed}
                timed = len(placed) + len(routines)
                each = len(placed) // len(routines)
                steps.append((index, f"{prefix}: weighbits_bench, {counted(each, 'placement')} of each of "
                              f"{counted(len(routines), 'routine')} at 16 KiB", "placements",
                              (), bench_seconds("placements", 1, timed)))
    return steps


def timeout_for(planned):
    """Generous: five times the planned time, and at least five minutes."""
    return max(300.0, 5 * planned)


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
