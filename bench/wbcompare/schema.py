"""The measurement and the result, as typed data, documented once: what the
sampler records (Measured), and what the analysis hands over (Result) and
the sampler, the reports, the charts and the JSON all read. Each is a plain
dict at run time, so that it is written to JSON as it is; these TypedDicts
say what each key holds. Rates are MiB/s (2^20 bytes per second of
processor time), sizes bytes, times wall seconds, clock readings MHz, and a
ratio is always the first thing named over the second."""
from typing import Dict, List, Optional, TypedDict

# ---------------------------------------------------------------- the measurement (sampler.Sampler.measured)


class Batch(TypedDict):
    """One run of weighbits_bench over the entries still needed."""
    batch: int  # numbered from 1, in the order run
    round: int  # the fixed design's round (every batch of the sampler's is in round 1)
    kind: str  # "16k" (16 KiB, names without a size, the placements) or "sizes" (names end in /BYTES)
    entries: int  # how many entries it timed
    repetitions: int  # samples of each entry
    min_time: float  # seconds each repetition lasted at least
    started: Optional[float]  # seconds after the measurement began
    seconds: float  # its wall time, its start included
    context: dict  # Google Benchmark's context, with core_clock_mhz where it read the clock
    benchmarks: List[dict]  # every repetition as Google Benchmark wrote it


class ProgramRun(TypedDict):
    """One whole run of weighbits."""
    run: int
    round: int
    after_batches: int  # the batches run before it: the clock readings around it are theirs
    started: Optional[float]
    seconds: float
    report: dict  # parse.parse_report: banner, compiler, rates and counts by routine


class Measured(TypedDict, total=False):
    design: str  # "sampled" (until decided or the budget is spent) or "fixed" (--rounds)
    budget_seconds: Optional[float]
    rounds: Optional[int]
    margin: float
    batches: List[Batch]
    programs: List[ProgramRun]
    steps: List[dict]  # per batch and run: {"kind", "batch" or "run", **host.step_host}
    stopped: str  # "decided", "budget" or "rounds"
    budget_spent: float  # what the budget covers: every batch, and the runs of weighbits after the first
    seconds: float  # the whole measurement, listings included
    cleared_env: List[str]
    stderr: List[str]
    emulator: Optional[str]


# ---------------------------------------------------------------- the result (analyse.analyse)


class Figure(TypedDict, total=False):
    """One instrument's figures of one entry at one size."""
    median_mib_s: float  # the median of the medians of the batches that timed it (weighbits: of its runs)
    ci95_mib_s: Optional[List[float]]  # the confidence sequence's interval for it; None below 8 batches
    samples: int
    batches: int
    samples_mib_s: List[float]  # every sample kept
    batches_mib_s: List[list]  # [batch, [samples]] of every batch that timed it, kept out or not
    rounds_mib_s: List[List[float]]  # the samples per round
    batches_left_out: List[int]  # the batches that lost too much time, kept out of the figures


class Decision(TypedDict):
    """A lead: the fastest of a set against each other member (decide.lead)."""
    outcome: Optional[str]  # "faster", "equivalent", "undecided"; None for a set of one
    versus: Optional[str]  # the runner-up: the member its ratio to is lowest
    ratio: Optional[float]  # the median of their per-batch ratios
    interval: Optional[List[float]]  # that ratio's 95% confidence sequence; None below 8 batches
    margin: float  # within 1 +- margin, a lead is equivalent
    batches: int  # batches that timed both
    samples: Optional[int]  # their samples of both
    seconds: Optional[float]  # the wall seconds of those batches
    alternatives: List[str]  # members within the margin: as good a choice
    pending: List[str]  # members it is not decided against
    pending_test: Optional[dict]  # the closest of those: {"versus", "ratio", "interval", "batches"}


class LevelPick(TypedDict):
    entry: str
    runner_up: Optional[str]
    lead: Optional[float]
    beyond_noise: Optional[bool]  # True exactly when the decision is "faster"
    decision: Decision


class AnswerRow(TypedDict, total=False):
    size: int
    winner: str
    winner_median: float
    winner_ci95: Optional[List[float]]
    runner_up: Optional[str]
    runner_up_median: Optional[float]
    runner_up_ci95: Optional[List[float]]
    lead: Optional[float]  # the decision's ratio
    beyond_noise: bool  # True exactly when the decision is "faster"
    intervals: bool  # whether the decision has an interval
    decision: Decision
    fastest_routine: Optional[str]
    fastest_routine_decision: Optional[Decision]
    fastest_portable: Optional[str]  # the lowest level's pick: no CPU check needed
    levels: Dict[str, LevelPick]  # each level this CPU reaches
    placement_spread: Optional[float]  # at 16 KiB, a winning routine's highest placement ratio over its lowest
    lead_within_placements: bool


class VerdictTest(TypedDict):
    """weighbits against Google Benchmark for one routine (decide.verdict)."""
    verdict: str  # "ok", "disagrees", "undecided"
    ratio: float  # weighbits' best run over the median of Google Benchmark's batches, in cycles
    interval: Optional[List[float]]
    band: Optional[str]  # what made it: "bounds" (0.90..1.10) or "placements"
    bounds: List[float]
    inner_band: List[float]  # within this it is surely ok (the placements' range, narrowed by their intervals)
    outer_band: Optional[List[float]]  # wholly outside this it disagrees; None while a placement lacks an interval
    batches: int
    program_runs: int
    in_cycles: bool
    samples: int
    seconds: float


class PlacementRatio(TypedDict):
    copy: int  # 1 for <routine>@placement1
    ratio: float  # the copy over the routine's own code, in the batches that timed both
    interval: Optional[List[float]]  # at 95% over the number of copies, so that all hold together
    outcome: str
    batches: int
    samples: int
    seconds: float


class Placement(TypedDict):
    medians_mib_s: List[float]  # the own code's median first, then each copy's
    low: float
    high: float
    ratios: List[PlacementRatio]


class NotCompared(TypedDict):
    reason: str  # "filtered", "not_run", "neither", "only_weighbits", "only_weighbits_skipped", ...
    skip: Optional[str]  # the bench's skip message


class Routine(TypedDict, total=False):
    name: str
    kind: str  # "routine"
    title: str
    needs: str  # what the bench says it needs: "baseline", "popcnt", ...
    level: Optional[str]
    counts: bool
    runs: bool
    program: Optional[Figure]  # weighbits'
    bench: Optional[Figure]  # Google Benchmark's at 16 KiB
    placement: Optional[Placement]
    ratio: Optional[float]
    verdict: str  # "ok", "disagrees", "undecided" or "not compared"
    verdict_test: Optional[VerdictTest]
    not_compared: Optional[NotCompared]
    explained: bool  # not compared for a known reason, which fails nothing
    filtered_out: bool
    skipped: Optional[str]
    cycles_per_word: Optional[float]
    of_read_limit: Optional[float]
    of_fastest_peer: Optional[float]


class Peer(TypedDict, total=False):
    name: str
    kind: str  # "peer"
    title: str
    needs: str
    level: Optional[str]
    counts: bool  # the read limit does not
    runs: bool
    bench: Optional[Figure]
    filtered_out: bool
    skipped: Optional[str]
    cycles_per_word: Optional[float]


class Clock(TypedDict):
    readings_mhz: List[float]  # each batch's at 16 KiB that read it
    batches: List[int]  # those batches
    agreed_per_batch: List[bool]
    rounds_mhz: List[Optional[float]]  # each round's median reading
    mhz_min: Optional[float]
    mhz_max: Optional[float]
    agreed: Optional[bool]
    moved: Optional[dict]  # {"low_batch", "high_batch", "by"} where it moved by more than 2%
    why_missing: Optional[str]


class Contradiction(TypedDict):
    name: str
    size: int
    median: float
    read_limit: float
    reference: str
    within_noise: Optional[bool]  # a tie (True), a contradiction (False), or not told yet (None)
    ratio: Optional[float]  # the count over the read limit, side by side
    interval: Optional[List[float]]


class Crossover(TypedDict):
    peer: str
    versus: str  # the fastest routine at 16 KiB
    points: List[list]  # [size, the peer's median over the routine's]
    wins: List[int]  # the points where the peer is faster


class UndecidedPick(Decision):
    pick: str  # "fastest", "routine" or a level
    size: int


class Decisions(TypedDict):
    faster: int
    equivalent: int
    undecided: int
    undecided_picks: List[UndecidedPick]


class Verdict(TypedDict):
    exit_status: int
    compared: bool
    ok: List[str]
    disagrees: List[str]
    undecided: List[str]
    not_compared: List[str]
    nothing_compared: Optional[List[dict]]  # where none was compared for no known reason: whose and why


class Result(TypedDict, total=False):
    units: Dict[str, str]
    date: str
    cpu: dict  # host.measured_cpu
    emulator: Optional[str]
    compiler: str
    banner: str
    design: str  # "sampled" or "fixed"
    rounds: int
    batches: int
    program_runs: int
    seconds: Optional[float]  # the measurement's wall time
    sampling_seconds: float  # what the batches took
    budget_spent_seconds: Optional[float]  # what the budget covers: the batches and the second run of weighbits
    budget_seconds: Optional[float]
    stopped: Optional[str]
    margin: float
    buffer_bytes: int
    bounds: dict
    host: dict  # pinned_cpu, lost (lost.step_lost per step), lost_limit, batches_left_out, runs_left_out, ...
    filter: Optional[str]
    core_clock: Clock
    caches: List[dict]
    routines: List[Routine]
    peers: List[Peer]
    read_limit: Optional[str]
    fastest_peer: Optional[str]
    sizes: List[int]
    measurements: List[dict]  # Figure with "instrument", "name" and "size"
    answer: List[AnswerRow]
    contradictions: List[Contradiction]
    crossovers: List[Crossover]
    skipped: Dict[str, str]
    rates_moved: List[dict]  # moved.rates_moved
    floors: dict  # cores.floors
    read_limit_vector_bytes: Optional[int]
    decisions: Decisions
    verdict: Verdict

