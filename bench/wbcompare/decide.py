"""The decisions, on ratios of samples taken side by side. Pure: batches in,
outcomes out, with what each open decision still needs timed.

A batch is one run of weighbits_bench over the entries still needed, each
timed a few times, in an order Google Benchmark shuffles. Every decision
compares two things, and estimates their ratio from the batches that timed
both: one value per batch, the ratio of the two entries' medians in it. A
core clock that moves between batches, or a host that slows down, moves
both alike and leaves that ratio alone, where it would widen the interval
of each entry judged on its own. Each batch is a new process, loaded at
another address, so whatever a process does to the ratio is part of the
spread between batches, and the batch is the unit that is counted.

The ratio's interval is the confidence sequence of the median of those
values (stats.median_sequence): it holds at every look with a probability
of 95% at least, however the values are distributed, so the sampler may look
after every batch and stop as soon as the figures decide. From it, a lead
between two entries is one of three outcomes, against a practical margin
(2% by default):

    equivalent  the interval lies within 1 - margin .. 1 + margin: either is
                as good a choice, even where it lies wholly above 1, since a
                lead that small is of no use
    faster      otherwise, the interval lies wholly above 1
    undecided   neither; more batches would tell

The fastest of a set of entries (the fastest at a size, the fastest
routine, the fastest a build for a level may use) is the one whose worst
ratio against the others is highest, and it is faster when it is faster
than each of the others, equivalent when each of the others is beaten or
within the margin and one is within it (the alternatives), and undecided
otherwise. Claiming it faster errs only where its test against the truly
fastest errs, at most 2.5% of the time: no correction for the number of
entries is needed.

weighbits against Google Benchmark (a verdict) cannot share a batch: the
two are different programs. Both are set in core clock cycles instead,
weighbits' rates at the clock readings of the batches just before and
after its run, Google Benchmark's at each batch's own reading, so that the
clock's moves cancel; see verdict()."""
import bisect
import math
import statistics

from . import DEFAULT_BYTES, MIB, stats
from .placements import split as split_placement

MARGIN = 0.02  # a lead within 2% is of no use to anyone: the default of --margin
RATIO_BOUNDS = (0.90, 1.10)  # weighbits over Google Benchmark, within which a verdict is ok
EARLY_SLACK = 0.05  # how far outside the bounds a ratio without an interval lies before its placements are timed
MIN_SLOWER_RUNS = 2  # weighbits runs before its rate may be called slower than Google Benchmark's
# A batch at 16 KiB times each routine this many times at least while a
# verdict is open: the median of three stands where one slowed sample
# leaves it.
VERDICT_REPETITIONS = 3

FASTER, EQUIVALENT, UNDECIDED, SLOWER = "faster", "equivalent", "undecided", "slower"
AT_16K = ("16k", "placements")  # the kinds of batch whose names carry no size: 16 KiB
OK, DISAGREES = "ok", "disagrees"


def split_size(name):
    """'name/4096' -> ('name', 4096); a name without a size -> (name, DEFAULT_BYTES)."""
    base, slash, size = name.rpartition("/")
    if slash and size.isdigit():
        return base, int(size)
    return name, DEFAULT_BYTES


def outcome(interval, margin):
    """The outcome of a ratio's interval (low, high), or undecided without one."""
    if interval is None:
        return UNDECIDED
    low, high = interval
    if low >= 1 - margin and high <= 1 + margin:
        return EQUIVALENT
    if low > 1:
        return FASTER
    if high < 1:
        return SLOWER
    return UNDECIDED


class Evidence:
    """Every batch's medians per entry and size, the clock readings and the
    weighbits runs, as the decisions read them; built batch by batch, by the
    sampler as it runs and by the analysis at the end alike.

    Batches in `kept_out` (numbered from 1) keep their figures here but give
    none to a decision: those that lost too much time to other tasks."""

    def __init__(self, margin=MARGIN, kept_out=()):
        self.margin = margin
        self.kept_out = frozenset(kept_out)
        self.medians = {}  # (size, name) -> {batch: the median of its samples in that batch, MiB/s}
        self.counts = {}  # (size, name) -> {batch: how many samples}
        self.clock = {}  # batch -> its core clock reading, MHz, where it read one
        self.seconds = {}  # batch -> its wall seconds
        self.skips = {}  # name -> why the bench skipped it
        self.order = []  # the batches, in the order run
        self.programs = []  # weighbits' runs: {"rates": {name: MiB/s}, "after": the batches run before it}
        self.pairs = {}  # (size, a, b), a < b -> sorted log(a / b), one per batch that timed both
        self.pair_batches = {}  # (size, a, b) -> those batches
        self.pair_totals = {}  # (size, a, b) -> (the samples of both, the seconds) of those batches

    def add_batch(self, number, kind, benchmarks, context, seconds):
        """One batch: the entries of a run of kind "16k" or "placements" are
        at 16 KiB (and carry no size in their names), those of "sizes" carry it."""
        found = {}
        for entry in benchmarks:
            label = entry.get("run_name") or entry["name"]
            name, size = (label, DEFAULT_BYTES) if kind in AT_16K else split_size(label)
            if entry.get("error_occurred"):
                if split_placement(name)[1] is None:  # a copy is skipped with its routine
                    self.skips[name] = str(entry.get("error_message") or "skipped")
                continue
            found.setdefault((size, name), []).append(entry["bytes_per_second"] / MIB)
        for key, rates in found.items():
            self.medians.setdefault(key, {})[number] = statistics.median(rates)
            self.counts.setdefault(key, {})[number] = len(rates)
        mhz = positive(context.get("core_clock_mhz"))
        if mhz:
            self.clock[number] = mhz
        self.seconds[number] = seconds
        self.order.append(number)
        if number not in self.kept_out:
            self.pair_up(number)

    def add_program(self, rates):
        """One run of weighbits, after the batches run so far."""
        self.programs.append({"rates": dict(rates), "after": len(self.order)})

    def keep_out(self, kept_out):
        """Another set of batches kept out: every pair is counted again."""
        kept_out = frozenset(kept_out)
        if kept_out == self.kept_out:
            return
        self.kept_out = kept_out
        self.pairs, self.pair_batches, self.pair_totals = {}, {}, {}
        for number in self.order:
            if number not in kept_out:
                self.pair_up(number)

    def pair_up(self, number):
        """Adds the batch's value to every pair it timed: each two entries at
        a size, and each placement with its routine's own code."""
        here = {}
        for (size, name), medians in self.medians.items():
            if number in medians:
                here.setdefault(size, []).append(name)
        for size, names in here.items():
            entries = sorted(name for name in names if split_placement(name)[1] is None)
            for index, a in enumerate(entries):
                for b in entries[index + 1:]:
                    self.add_pair(number, size, a, b)
            for name in names:
                routine, copy = split_placement(name)
                if copy is not None and routine in entries:
                    self.add_pair(number, size, *sorted((routine, name)))

    def add_pair(self, number, size, a, b):
        value = math.log(self.medians[(size, a)][number] / self.medians[(size, b)][number])
        bisect.insort(self.pairs.setdefault((size, a, b), []), value)
        self.pair_batches.setdefault((size, a, b), []).append(number)
        samples, seconds = self.pair_totals.get((size, a, b), (0, 0.0))
        self.pair_totals[(size, a, b)] = (samples + self.counts[(size, a)][number] + self.counts[(size, b)][number],
                                          seconds + self.seconds.get(number, 0.0))

    # ------------------------------------------------------------ what there is

    def names_at(self, size):
        """The entries timed at `size` in any batch (placements left out)."""
        return [name for (at, name) in self.medians if at == size and split_placement(name)[1] is None]

    def batches_of(self, size, name):
        """How many batches timed the entry at `size`, those kept out included."""
        return len(self.medians.get((size, name), ()))

    def pooled(self, size, name):
        """The median of the entry's batch medians, for ranking ties."""
        medians = self.medians.get((size, name))
        return statistics.median(medians.values()) if medians else 0.0

    def values(self, size, a, b):
        """The log ratios of a over b, one per batch that timed both, sorted."""
        if a < b:
            return self.pairs.get((size, a, b), [])
        return [-value for value in reversed(self.pairs.get((size, b, a), []))]

    def pair_median(self, size, a, b):
        found = self.values(size, a, b)
        return statistics.median(found) if found else None

    # ------------------------------------------------------------ tests

    def test(self, size, a, b, alpha=stats.SEQUENCE_ALPHA, margin=None):
        """a against b at `size`: {"ratio", "interval", "outcome", "batches",
        "samples", "seconds"}, the ratio a over b; None where no batch timed both."""
        found = self.values(size, a, b)
        if not found:
            return None
        interval = stats.median_sequence(found, alpha, ordered=True)
        interval = [math.exp(interval[0]), math.exp(interval[1])] if interval else None
        samples, seconds = self.pair_totals[(size, *sorted((a, b)))]
        return {"ratio": math.exp(statistics.median(found)), "interval": interval,
                "outcome": outcome(interval, self.margin if margin is None else margin),
                "batches": len(found), "samples": samples, "seconds": seconds}


def positive(value):
    """A context's number as a float above 0, or None."""
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return number if number > 0 and math.isfinite(number) else None


# ---------------------------------------------------------------- the fastest of a set


def lead(evidence, size, members):
    """The fastest of `members` at `size` and how sure that is: (decision,
    the names it still wants timed). The decision is {"entry", "runner_up",
    "outcome", "ratio", "interval", "batches", "samples", "seconds",
    "alternatives", "pending"}: the ratio and interval against the runner-up,
    the closest of the others; the alternatives, the others within the margin;
    pending, those it is not yet decided against. A set of one has no
    runner-up and its outcome is None: there is nothing to rank."""
    members = [name for name in members if evidence.batches_of(size, name)]
    if not members:
        return None, set()
    if len(members) == 1:
        return {"entry": members[0], "runner_up": None, "outcome": None, "ratio": None, "interval": None,
                "batches": evidence.batches_of(size, members[0]), "samples": None, "seconds": None,
                "alternatives": [], "pending": [], "pending_test": None}, set()

    def worst(name):
        ratios = [evidence.pair_median(size, name, other) for other in members if other != name]
        return min(ratio for ratio in ratios if ratio is not None) if any(r is not None for r in ratios) else 0.0

    first = max(members, key=lambda name: (worst(name), evidence.pooled(size, name)))
    tests = {other: evidence.test(size, first, other) for other in members if other != first}
    tests = {other: test for other, test in tests.items() if test is not None}
    if not tests:
        return None, set(members)
    by_ratio = sorted(tests, key=lambda other: tests[other]["ratio"])
    runner_up = by_ratio[0]
    kinds = {test["outcome"] for test in tests.values()}
    if kinds == {FASTER}:
        found = FASTER
    elif kinds <= {FASTER, EQUIVALENT}:
        found = EQUIVALENT
    else:
        found = UNDECIDED
    pending = [other for other in by_ratio if tests[other]["outcome"] in (UNDECIDED, SLOWER)]
    untimed = [other for other in members if other != first and other not in tests]
    # A lead called faster whose estimate lies within the margin may yet
    # prove equivalent, the more useful answer: it is timed on while the
    # budget lasts (which changes no error rate: the interval holds at every
    # look).
    small = [other for other in by_ratio if tests[other]["outcome"] == FASTER
             and tests[other]["ratio"] < 1 + evidence.margin]
    decision = {"entry": first, "runner_up": runner_up, "outcome": found if not untimed else UNDECIDED,
                **{key: tests[runner_up][key] for key in ("ratio", "interval", "batches", "samples", "seconds")},
                "alternatives": [other for other in by_ratio if tests[other]["outcome"] == EQUIVALENT],
                "pending": pending + untimed,
                "pending_test": {"versus": pending[0], **{key: tests[pending[0]][key] for key in
                                                          ("ratio", "interval", "batches")}} if pending else None}
    needs = {first, *pending, *untimed} if decision["outcome"] == UNDECIDED else set()
    if small and decision["outcome"] != EQUIVALENT:
        needs |= {first, *small}
    return decision, needs


# ---------------------------------------------------------------- weighbits against Google Benchmark


def clock_bracket(evidence, after):
    """The core clock readings of the batches just before and just after a
    weighbits run that came after `after` batches: (lowest, highest), one of
    them alone where only one was read; None where neither was."""
    before = [evidence.clock[n] for n in evidence.order[:after] if n in evidence.clock][-1:]
    later = [evidence.clock[n] for n in evidence.order[after:] if n in evidence.clock][:1]
    readings = before + later
    return (min(readings), max(readings)) if readings else None


def verdict(evidence, name, placements=()):
    """weighbits' rate of a routine against Google Benchmark's, at 16 KiB:
    (verdict, the names it still needs timed, whether it wants the routine's
    placements timed); the verdict None where either instrument lacks it.

    Both rates are set in cycles: Google Benchmark's per batch, the
    batch's median over its core clock reading, with the confidence sequence
    of their median; weighbits' between the readings of the batches just
    before and after its run. The ratio's interval runs from weighbits' rate
    at the higher clock reading over the sequence's high end to its rate at
    the lower reading over its low end, so that a clock that moved while
    weighbits ran widens it. Where no batch read the clock, both stay in
    MiB/s. Of several weighbits runs the best counts: the host's noise only
    ever slows a run down.

    ok: the interval lies within RATIO_BOUNDS, or within those bounds set
    around the range of the routine's placements (the same code at other
    addresses, each as a ratio to the routine's own code in the same batch),
    narrowed by the uncertainty of each placement's ratio; disagrees: it lies
    wholly outside the band that range could at most have, and where
    weighbits is the slower, in the best of two runs at least, since one
    run's rate may be the host's doing ("another_run" asks for a second
    where the one run's ratio lies below the bounds); undecided otherwise. `placements` are the names of the routine's copies
    that were timed; each copy's interval holds with 95% / the number of
    copies."""
    runs = [run for run in evidence.programs if run["rates"].get(name)]
    medians = {n: m for n, m in evidence.medians.get((DEFAULT_BYTES, name), {}).items() if n not in evidence.kept_out}
    if not runs or not medians:
        return None, set(), False
    clocked = bool(evidence.clock)
    values = sorted(m / evidence.clock[n] if clocked else m for n, m in medians.items()
                    if not clocked or n in evidence.clock)
    if not values:
        return None, set(), False
    sequence = stats.median_sequence(values, ordered=True)
    run = max(runs, key=lambda run: run["rates"][name])
    bracket = (clock_bracket(evidence, run["after"]) or (centre_clock(evidence),) * 2) if clocked else (1.0, 1.0)
    rate = run["rates"][name]
    ratio = rate / math.sqrt(bracket[0] * bracket[1]) / statistics.median(values)
    interval = [rate / bracket[1] / sequence[1], rate / bracket[0] / sequence[0]] if sequence else None
    copies = placement_tests(evidence, name, placements)
    inner, outer = bands(copies, len(placements))
    found, band, another = UNDECIDED, None, False
    if interval and RATIO_BOUNDS[0] <= interval[0] and interval[1] <= RATIO_BOUNDS[1]:
        found, band = OK, "bounds"
    elif interval and inner[0] <= interval[0] and interval[1] <= inner[1]:
        found, band = OK, "placements"
    elif interval and outer and interval[0] > outer[1]:
        found, band = DISAGREES, "placements" if placements else "bounds"
    elif interval and outer and interval[1] < outer[0] and len(runs) >= MIN_SLOWER_RUNS:
        found, band = DISAGREES, "placements" if placements else "bounds"
    another = found == UNDECIDED and ratio < RATIO_BOUNDS[0] and len(runs) < MIN_SLOWER_RUNS
    numbers = [n for n in medians if not clocked or n in evidence.clock]
    result = {"verdict": found, "ratio": ratio, "interval": interval, "band": band,
              "bounds": list(RATIO_BOUNDS), "inner_band": inner, "outer_band": outer,
              "batches": len(numbers), "program_runs": len(runs), "another_run": another, "in_cycles": clocked,
              "samples": sum(evidence.counts[(DEFAULT_BYTES, name)][n] for n in numbers),
              "seconds": sum(evidence.seconds.get(n, 0.0) for n in numbers), "copies": copies}
    if found != UNDECIDED:
        return result, set(), False
    # The placements are timed for a verdict that the bounds alone will not
    # make ok: its ratio lies outside them (well outside, before it has an
    # interval). One whose interval merely reaches outside narrows with more
    # batches of its own, which cost far less than its copies.
    slack = EARLY_SLACK if interval is None else 0.0
    wants = not RATIO_BOUNDS[0] * (1 - slack) <= ratio <= RATIO_BOUNDS[1] * (1 + slack)
    return result, {name}, wants


def centre_clock(evidence):
    return statistics.median(evidence.clock.values()) if evidence.clock else 1.0


def placement_tests(evidence, name, placements):
    """Each copy's ratio to the routine's own code, with its interval at
    95% over the number of copies, so that all of them hold together."""
    alpha = stats.SEQUENCE_ALPHA / max(1, len(placements))
    found = []
    for copy in placements:
        test = evidence.test(DEFAULT_BYTES, copy, name, alpha=alpha, margin=0.0)
        if test:
            found.append({"copy": split_placement(copy)[1], **test})
    return found


def bands(copies, count):
    """(inner, outer): the band within which a verdict is surely ok, from
    each copy's interval end nearest 1 (the own code stands at 1 exactly),
    and the widest band the copies could make, from the far ends; the outer
    one None, unbounded, while a copy has no interval yet."""
    low, high = RATIO_BOUNDS
    inner = [low * min([1.0] + [c["interval"][1] for c in copies if c["interval"]]),
             high * max([1.0] + [c["interval"][0] for c in copies if c["interval"]])]
    if count and (len(copies) < count or any(c["interval"] is None for c in copies)):
        return inner, None
    outer = [low * min([1.0] + [c["interval"][0] for c in copies]),
             high * max([1.0] + [c["interval"][1] for c in copies])]
    return inner, outer


def above_read_limit(evidence, size, name, limit):
    """A count above the read limit at `size`: whether that is within noise
    (True: its ratio's interval reaches 1), beyond it (False) or cannot be
    told yet (None), and the test."""
    test = evidence.test(size, name, limit, margin=0.0)
    if test is None or test["interval"] is None:
        return None, test
    return test["interval"][0] <= 1, test
