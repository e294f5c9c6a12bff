"""The sampler: which batches to time, and when to stop.

A batch is one short run of weighbits_bench over the entries that some open
decision still needs, each timed a few times in an order Google Benchmark
shuffles (--benchmark_enable_random_interleaving), with its filter naming
them one by one. There are three kinds: "16k", at 16 KiB, which reads the
core clock while a verdict (made in cycles) is open; "placements", at 16
KiB, the routines whose verdict asks for their placements, each beside its
copies; and "sizes", every other size at once. Only "16k" reads the clock.
After each batch the decisions are made again on everything so far
(answer.size_decisions, decide.verdict), and whatever no open decision
needs is no longer timed. Sampling stops when every decision is made, or
before a batch that would overrun the budget, which covers every batch at
every size. weighbits runs once, whole (it takes no arguments), between the
first batch at 16 KiB and the next, whose clock readings frame it.

The decisions' intervals hold at every look (stats.median_sequence), so
stopping on what they show keeps their error rate.

The fixed design (--rounds N) times everything in every batch and never
stops early: N rounds, each one weighbits run and ROUND_BATCHES batches of
each kind, for a user who wants a fixed amount of work."""
import math
import re

from . import DEFAULT_BYTES, counted, decide, schema
from .entries import describe_entries
from .answer import size_decisions
from .decide import split_size
from .placements import split as split_placement

KINDS = ("16k", "placements", "sizes")
AT_16K = ("16k", "placements")  # the kinds whose names carry no size
MIN_TIME = {"16k": 0.01, "placements": 0.01, "sizes": 0.005}  # seconds a repetition lasts at least, per kind
WINDOWS_MIN_TIME = 0.5  # Windows counts CPU time in ticks of 10 to 16 ms
# Each batch's repetitions: as many as make about this many seconds of
# samples over its entries, so that a batch of a few entries is not mostly
# the start of the program (which reads the core clock at 16 KiB), and a
# batch of every entry at every size is one repetition each. More samples
# per batch make its ratio steadier. A batch of placements starts fast and
# needs many batches (11 for its copies' intervals) more than long ones.
BATCH_SAMPLE_SECONDS = {"16k": 1.0, "placements": 0.3, "sizes": 1.0}
MAX_REPETITIONS = 24
ROUND_BATCHES = 8  # the fixed design's batches of each kind per round: enough for an interval
MIN_READ_LIMIT_BATCHES = 8  # the read limit, a reference, is timed until it has an interval
MIN_CLOCK_BATCHES = 8  # batches at 16 KiB that read the core clock, for cycles per word
# Before any batch of a kind has run: the seconds a batch takes to start
# (the core clock reading at 16 KiB) and per repetition, as a multiple of
# the repetition's minimum time (Google Benchmark's estimate of the
# iterations included).
START_SECONDS = {"16k": 0.6, "placements": 0.1, "sizes": 0.1}
REPETITION_COST = 1.3
COST_SLACK = 1.1  # a batch's estimate is a fit to those before it: a tenth more, so as not to overrun the budget


def min_time(kind, windows=False):
    return max(MIN_TIME[kind], WINDOWS_MIN_TIME) if windows else MIN_TIME[kind]


def repetitions(kind, count, seconds):
    """A batch's repetitions for `count` entries of `seconds` each."""
    return max(1, min(MAX_REPETITIONS, int(round(BATCH_SAMPLE_SECONDS[kind] / max(count * seconds, 1e-9)))))


class Costs:
    """What a batch of each kind takes, learnt from those that ran:
    seconds = start + per * entries * (repetitions + 1), least squares."""

    def __init__(self, windows=False):
        self.windows = windows
        self.seen = {kind: [] for kind in KINDS}  # [(units, seconds)]

    def units(self, count, reps):
        return count * (reps + 1)

    def note(self, kind, count, reps, seconds):
        self.seen[kind].append((self.units(count, reps), seconds))

    def estimate(self, kind, count, reps):
        start, per = START_SECONDS[kind], REPETITION_COST * min_time(kind, self.windows)
        seen = self.seen[kind]
        if len({units for units, _ in seen}) >= 2:
            mean_u = sum(u for u, _ in seen) / len(seen)
            mean_s = sum(s for _, s in seen) / len(seen)
            spread = sum((u - mean_u) ** 2 for u, _ in seen)
            slope = sum((u - mean_u) * (s - mean_s) for u, s in seen) / spread
            if slope > 0:
                per, start = slope, max(0.0, mean_s - slope * mean_u)
        elif seen:
            units, seconds = seen[-1]
            per = max(per, (seconds - start) / units) if units else per
        return start + per * self.units(count, reps)


class Listed:
    """What the runs of weighbits_bench may time, as they listed it: the
    names per kind, each as (size, entry), and the placements at 16 KiB."""

    def __init__(self, names, placements=()):
        self.names = {kind: list(names.get(kind, ())) for kind in KINDS if kind != "placements"}
        self.placements = list(placements)
        self.key = {}  # listed name -> (kind, size, entry)
        for kind, found in self.names.items():
            for name in found:
                entry, size = (name, DEFAULT_BYTES) if kind == "16k" else split_size(name)
                self.key[name] = (kind, size, entry)
        for name in self.placements:
            self.key[name] = ("placements", DEFAULT_BYTES, name)
        self.name = {(size, entry): name for name, (_, size, entry) in self.key.items()}
        self.sizes = sorted({size for _, size, entry in self.key.values() if split_placement(entry)[1] is None})

    def copies(self, routine):
        return [name for name in self.placements if split_placement(name)[0] == routine]


def bench_filter(names, kind):
    """A Google Benchmark filter (POSIX extended) that selects exactly
    `names`: each entry once, with its sizes or its placements' numbers."""
    grouped = {}
    for name in names:
        if kind in AT_16K:
            routine, copy = split_placement(name)
            stem, tail = (routine + "@placement", str(copy)) if copy is not None else (name, None)
        else:
            stem, size = split_size(name)
            stem, tail = stem + "/", str(size)
        grouped.setdefault(stem, []).append(tail)
    parts = []
    for stem, tails in grouped.items():
        tails = [tail for tail in tails if tail is not None]
        quoted = ERE_SPECIAL.sub(r"\\\1", stem)
        parts.append(quoted if not tails else f"{quoted}({'|'.join(tails)})" if len(tails) > 1 else quoted + tails[0])
    return "^(" + "|".join(parts) + ")$"


ERE_SPECIAL = re.compile(r"([\\.\[\]()*+?{}|^$])")


class Sampler:
    """Runs the batches on `instrument` (measure.Instrument, or a
    simulation's), and keeps what they gave: `measured`, the record that the
    analysis reads, and `evidence`, the decisions' view of it."""

    def __init__(self, instrument, listed, margin=decide.MARGIN, budget=None, rounds=None, program=True,
                 progress=None, entries=None, windows=False, kept_out=None):
        self.instrument, self.listed, self.budget, self.rounds = instrument, listed, budget, rounds
        self.program, self.progress, self.windows = program, progress, windows
        self.kept_out = kept_out  # measured -> the batches to keep out, or None
        self.entries = entries  # the bench's description of its entries, from the first batch when None
        self.evidence = decide.Evidence(margin)
        self.costs = Costs(windows)
        self.spent = 0.0  # the seconds of every batch so far: what the budget covers
        self.missing = set()  # names asked for that a batch did not return
        self.open = None  # what is undecided, once the decisions were first made
        self.measured = {"design": "fixed" if rounds else "sampled", "budget_seconds": budget, "rounds": rounds,
                         "margin": margin, "batches": [], "programs": [], "steps": [], "stopped": None}

    # ------------------------------------------------------------ the runs

    def run_batch(self, kind, names, reps=None, round_number=1):
        reps = reps or max(self.fewest(kind), repetitions(kind, len(names), min_time(kind, self.windows)))
        number = len(self.measured["batches"]) + 1
        self.tell(f"batch {number} {self.where(kind, names)}: {counted(len(names), 'entry')}, "
                  f"{counted(reps, 'repetition')} each", round_number)
        ran = self.instrument.batch(kind, names, reps, min_time(kind, self.windows), bench_filter(names, kind),
                                    core_clock=kind == "16k" and self.wants_clock(),
                                    planned=self.costs.estimate(kind, len(names), reps))
        self.spent += ran["seconds"]
        self.costs.note(kind, len(names), reps, ran["seconds"])
        batch = {"batch": number, "round": round_number, "kind": kind, "entries": len(names), "repetitions": reps,
                 "min_time": min_time(kind, self.windows), "started": ran.get("started"), "seconds": ran["seconds"],
                 "context": ran["context"], "benchmarks": ran["benchmarks"]}
        self.measured["batches"].append(batch)
        self.measured["steps"].append({"kind": kind, "batch": number, **ran.get("step", {})})
        if self.entries is None:
            self.entries = describe_entries(ran["context"])
        self.evidence.add_batch(number, kind, ran["benchmarks"], ran["context"], ran["seconds"])
        returned = {entry.get("run_name") or entry["name"] for entry in ran["benchmarks"]}
        self.missing |= {name for name in names if name not in returned}
        if self.kept_out:
            self.evidence.keep_out(self.kept_out(self.measured))
        return batch

    def wants_clock(self):
        """Whether a batch at 16 KiB reads the core clock: while a verdict,
        made in cycles, is open, and until enough batches have read it for
        cycles per word; a batch of a few entries is faster without."""
        return (self.rounds is not None or not self.evidence.programs or self.open is None or bool(self.open["verdicts"])
                or len(self.evidence.clock) < MIN_CLOCK_BATCHES)

    def run_program(self, round_number=1):
        self.tell("weighbits, its own run, whole", round_number)
        ran = self.instrument.program()
        run = {"run": len(self.measured["programs"]) + 1, "round": round_number,
               "after_batches": len(self.measured["batches"]), "started": ran.get("started"),
               "seconds": ran["seconds"], "report": ran["report"]}
        self.measured["programs"].append(run)
        self.measured["steps"].append({"kind": "program", "run": run["run"], **ran.get("step", {})})
        self.evidence.add_program(ran["report"]["rates"])

    # ------------------------------------------------------------ what is open

    def needs(self):
        """{kind: the listed names some open decision needs}, and notes in
        self.open what is undecided."""
        evidence, listed, entries = self.evidence, self.listed, self.entries or {}
        wanted = set()
        for name, (kind, size, entry) in listed.key.items():
            if split_placement(entry)[1] is None and not evidence.batches_of(size, entry) \
                    and entry not in evidence.skips:
                wanted.add(name)
        for size in listed.sizes:
            for name in evidence.names_at(size):
                if not entries.get(name, {}).get("counts", True) and evidence.batches_of(size, name) < \
                        MIN_READ_LIMIT_BATCHES:
                    wanted.add(listed.name.get((size, name)))
        picks, verdicts = [], []
        for size in listed.sizes:
            for key, (decision, names) in size_decisions(evidence, entries, size).items():
                if decision["outcome"] == decide.UNDECIDED:
                    picks.append((key, size, decision))
                wanted |= {listed.name.get((size, name)) for name in names}
        placed, another = set(), False
        if evidence.programs:
            for name in listed.names["16k"]:
                if entries.get(name, {}).get("kind") != "routine":
                    continue
                copies = listed.copies(name)
                found, names, wants = decide.verdict(evidence, name, [c for c in copies if evidence.batches_of(
                    DEFAULT_BYTES, c)])
                another |= bool(found and found["another_run"])
                if found is not None and names:
                    verdicts.append(name)
                    wanted |= names
                    placed |= {name, *copies} if wants and copies else set()
        self.open = {"picks": picks, "verdicts": verdicts, "another_run": another}
        wanted = {name for name in wanted if name and name not in self.missing}
        placed = {name for name in placed if name not in self.missing}
        return {"16k": [name for name in listed.names["16k"] if name in wanted],
                "placements": [name for name in [*listed.names["16k"], *listed.placements] if name in placed],
                "sizes": [name for name in listed.names["sizes"] if name in wanted]}

    def undecided_text(self):
        if self.open is None:
            return "nothing decided yet"
        picks, verdicts = self.open["picks"], self.open["verdicts"]
        parts = []
        if picks:
            parts.append(counted(len(picks), "pick"))
        if verdicts:
            parts.append(counted(len(verdicts), "verdict"))
        return "undecided: " + (", ".join(parts) if parts else "nothing")

    # ------------------------------------------------------------ the designs

    def run(self) -> schema.Measured:
        if self.rounds:
            self.run_fixed()
        else:
            self.run_sampled()
        self.needs()
        self.measured["budget_spent"] = self.spent
        return self.measured

    def run_sampled(self):
        first = self.listed.names["16k"]
        if first:
            self.run_batch("16k", first)
        if self.program:
            self.run_program()
        last = len(KINDS) - 1
        while True:
            needs = self.needs()
            if self.another_run():
                continue
            # The kinds take turns, each after the last one run.
            kind = next((KINDS[(last + step) % len(KINDS)] for step in range(1, len(KINDS) + 1)
                         if needs[KINDS[(last + step) % len(KINDS)]]), None)
            if kind is None:
                self.measured["stopped"] = "decided"
                return
            reps = self.fitting(kind, len(needs[kind]))
            if reps is None:
                self.measured["stopped"] = "budget"
                return
            self.run_batch(kind, needs[kind], reps)
            last = KINDS.index(kind)

    def another_run(self):
        """Runs weighbits once more where a verdict calls its one run slower
        than Google Benchmark (one run may be the host's doing), once the
        first intervals are made, and where the budget holds a run as long
        as the last: whether it ran."""
        programs = self.measured["programs"]
        if not self.program or not self.open["another_run"] or len(programs) >= decide.MIN_SLOWER_RUNS:
            return False
        if len(self.evidence.clock) < MIN_CLOCK_BATCHES:
            return False  # not before the first intervals: the run must not starve the clearest decisions
        seconds = programs[-1]["seconds"] if programs else 0.0
        if self.spent + seconds > self.budget:
            return False
        self.run_program()
        self.spent += self.measured["programs"][-1]["seconds"]
        return True

    def fitting(self, kind, count):
        """The repetitions of the next batch that fit in what is left of the
        budget, as many as wanted where they do; None where not even the
        fewest does."""
        fewest = self.fewest(kind)
        reps = max(fewest, repetitions(kind, count, min_time(kind, self.windows)))
        left = self.budget - self.spent
        while reps >= fewest and COST_SLACK * self.costs.estimate(kind, count, reps) > left:
            reps = reps // 2 if reps > fewest else 0
        return reps if reps >= fewest else None

    def fewest(self, kind):
        """The fewest repetitions a batch of `kind` is worth: at 16 KiB while
        a verdict is open, decide.VERDICT_REPETITIONS."""
        verdicts = self.open is None or bool(self.open["verdicts"])
        return decide.VERDICT_REPETITIONS if kind == "16k" and self.program and verdicts else 1

    def run_fixed(self):
        routines = {split_placement(name)[0] for name in self.listed.placements}
        everything = {"16k": self.listed.names["16k"], "sizes": self.listed.names["sizes"],
                      "placements": [name for name in self.listed.names["16k"] if name in routines]
                      + self.listed.placements}
        for number in range(1, self.rounds + 1):
            if number == 1 and everything["16k"]:
                self.run_batch("16k", everything["16k"], round_number=1)
            if self.program:
                self.run_program(number)
            for _ in range(ROUND_BATCHES):
                for kind in KINDS:
                    if everything[kind]:
                        self.run_batch(kind, everything[kind], round_number=number)
        self.measured["stopped"] = "rounds"

    # ------------------------------------------------------------ the progress line

    def where(self, kind, names):
        if kind == "16k":
            return "at 16 KiB"
        if kind == "placements":
            routines = {split_placement(name)[0] for name in names}
            return f"of {counted(len(routines), 'routine')} and their placements at 16 KiB"
        sizes = {self.listed.key[name][1] for name in names if name in self.listed.key}
        return f"at {counted(len(sizes), 'size')}"

    def tell(self, what, round_number=1):
        if self.progress is None:
            return
        if self.rounds:
            self.progress(f"round {round_number}/{self.rounds}: {what}")
            return
        left = max(0.0, (self.budget or 0.0) - self.spent)
        self.progress(f"{what}; {self.undecided_text()}; {math.floor(left)} s of the {self.budget:.0f} s budget "
                      "left")

