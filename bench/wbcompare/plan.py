"""How a run of weighbits_bench is asked for: its Google Benchmark flags,
the flags that decide what it times (the same for its listing), the kinds
of run and their sizes, the time-out, the default budget, and the progress
lines: the sampler's, and that of a run of planned steps."""
import sys
import time

from . import MIB, tell

MAX_BYTES = 256 * MIB
# The default budget: the quick check's batches at 16 KiB, and as much again
# for every further size, about: the quick check then ends within 2 minutes
# and the full command (--sweep, about 18 sizes, and two more) within 4, on
# an idle core of the AMD EPYC Zen 5 guest these figures were measured on.
BUDGET_SECONDS = 75.0
BUDGET_PER_SIZE = 7.0


def default_budget(sizes):
    """The budget for these further sizes, in seconds."""
    return BUDGET_SECONDS + BUDGET_PER_SIZE * len(sizes)


def bench_args(min_time, repetitions, sizes=(), extra=(), filter_regex=None, placements=False, core_clock=True):
    """The flags of one batch. Repetitions are shuffled across entries, so
    that a slow moment of the host is spread over every entry instead of
    landing on one, and every repetition is reported: they are the samples."""
    args = ["--benchmark_format=json", f"--benchmark_min_time={min_time}",
            f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
            "--benchmark_report_aggregates_only=false", "--benchmark_display_aggregates_only=false"]
    args += ["--placements"] if placements else []
    args += [] if core_clock else ["--no-core-clock"]
    return args + bench_selection(sizes, extra, filter_regex)


def bench_selection(sizes=(), extra=(), filter_regex=None):
    """The flags that decide what a bench run times, the same for its listing."""
    args = [f"--benchmark_filter={filter_regex}"] if filter_regex else []
    for size in sizes:
        args += ["--size", str(size)]
    return args + list(extra)


def run_kinds(sizes):
    """{kind: sizes} of the bench runs: 16 KiB, which is timed on its own
    (with the placements and the core clock reading the verdicts need), and
    every other size in one run, where there are any."""
    others = [size for size in sizes if size != 16384]
    return {"16k": [], **({"sizes": others} if others else {})}


def timeout_for(planned):
    """Generous: five times the planned time, and at least five minutes."""
    return max(300.0, 5 * planned)


class Line:
    """The sampler's progress: one line per batch or run on standard error,
    with the time so far, also when standard error is a file or a pipe."""

    def __init__(self, quiet=False, out=None, clock=time.monotonic):
        self.quiet = quiet
        self.out = out or sys.stderr
        self.clock = clock
        self.start = clock()

    def __call__(self, text):
        if not self.quiet:
            tell(f"compare: [{minutes(self.clock() - self.start)}] {text}", self.out)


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
