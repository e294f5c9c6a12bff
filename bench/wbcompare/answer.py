"""The answer per buffer size: which entry counts fastest, by how much, and
how sure that is; the fastest at each instruction-set level; the read
limit's contradictions; where a peer overtakes the fastest routine. Pure:
each pick is a decision of decide.lead on the batches' ratios, and the
rest Google Benchmark's figures; data out, the words are the reports'."""
import json
from collections import namedtuple

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK, Failure, decide

# The instruction-set levels of a build, from the bench's table of needs (its
# context's weighbits_needs), in the table's order: the level at which each
# need puts an entry (None for a need that no level of the build's
# architecture holds, such as x86's POPCNT in an AArch64 build), and the
# level each level builds on (None for the baseline). A build for a level
# may use every entry of that level and of the levels it builds on, in turn:
# the levels form a tree, whose root needs no CPU check.
Levels = namedtuple("Levels", "of_needs order builds_on")
NO_LEVELS = Levels({}, (), {})
REBUILD = "rebuild weighbits_bench from this tree"


def needs_table(context):
    """The rows of the needs table in weighbits_bench's JSON context, each
    with a name, a level, the level it builds on and a skip message; a bench
    without a valid table (one built before it) fails, since without it no
    entry has a level."""
    text = context.get("weighbits_needs")
    try:
        rows = json.loads(text) if isinstance(text, str) else None
    except ValueError:
        rows = None
    if not isinstance(rows, list) or not all(isinstance(row, dict) and isinstance(row.get("name"), str)
                                             and isinstance(row.get("skip", ""), str) and all(
            row.get(key) is None or isinstance(row.get(key), str) for key in ("level", "builds_on")) for row in rows):
        raise Failure(f"weighbits_bench's JSON context has no valid \"weighbits_needs\" table; {REBUILD}")
    return rows


def levels_of(context):
    """The levels of the needs table in weighbits_bench's JSON context."""
    of_needs, builds_on = {}, {}
    for row in needs_table(context):
        of_needs[row["name"]] = row["level"]
        if row["level"] is None:
            continue
        if builds_on.setdefault(row["level"], row["builds_on"]) != row["builds_on"]:
            raise Failure(f"weighbits_bench's needs table has the level {row['level']} build on both "
                          f"{builds_on[row['level']]} and {row['builds_on']}; {REBUILD}")
    levels = Levels(of_needs, tuple(builds_on), builds_on)
    for level in levels.order:
        levels_below(level, levels)
    return levels


def levels_below(level, levels):
    """`level` and every level it builds on, in turn, down to the baseline:
    what a build for `level` may use."""
    chain = [level]
    while levels.builds_on.get(chain[-1]) is not None:
        chain.append(levels.builds_on[chain[-1]])
        if chain[-1] not in levels.builds_on or len(chain) > len(levels.order):
            raise Failure(f"weighbits_bench's needs table has the level {level} build on a level it does not hold, "
                          f"or on itself; {REBUILD}")
    return chain


def level_of(needs, levels=None):
    """The level of an entry with these needs; None for needs no level of its architecture holds."""
    return (levels or NO_LEVELS).of_needs.get(needs)


def reached_levels(entries, levels):
    """The levels this CPU reaches, in the table's order: those at which some entry runs here."""
    running = {meta.get("level") for meta in entries.values() if meta.get("runs")}
    return [level for level in levels.order if level in running]


def within_level(level, levels):
    """Whether an entry's metadata puts it at `level` or below: what a build for `level` may use."""
    allowed = set(levels_below(level, levels))
    return lambda meta: meta.get("level") in allowed


def portable(levels):
    """Whether an entry's metadata puts it at the baseline, a level that builds on none: it runs on any CPU of
    its architecture, with no CPU check."""
    return lambda meta: meta.get("level") in levels.builds_on and levels.builds_on[meta["level"]] is None


def medians_by_name(measurements):
    """Google Benchmark's medians: {name: {size: median}}."""
    medians = {}
    for m in measurements:
        if m["instrument"] == GOOGLE_BENCHMARK:
            medians.setdefault(m["name"], {})[m["size"]] = m["median_mib_s"]
    return medians


def figures_at(measurements, size):
    """Google Benchmark's figures at one size, by name."""
    return {m["name"]: m for m in measurements if m["instrument"] == GOOGLE_BENCHMARK and m["size"] == size}


def counting(entries, name):
    return entries.get(name, {}).get("counts", True)


def pick_sets(entries, levels):
    """The sets each size's picks are made from, [(key, keep)]: every
    counting entry ("fastest"), the routines ("routine"), and for each level
    this CPU reaches what a build for it may use (keyed by the level)."""
    sets = [("fastest", lambda meta: True), ("routine", lambda meta: meta.get("kind") == "routine")]
    return sets + [(level, within_level(level, levels)) for level in reached_levels(entries, levels)]


def size_decisions(evidence, entries, size, levels=NO_LEVELS):
    """{key of pick_sets: (decision, the names it still needs)} at `size`,
    each set decided once however many keys share it."""
    timed = [name for name in evidence.names_at(size) if counting(entries, name)]
    made, found = {}, {}
    for key, keep in pick_sets(entries, levels):
        members = tuple(name for name in timed if keep(entries.get(name, {"kind": "routine"})))
        if members not in made:
            made[members] = decide.lead(evidence, size, members)
        if made[members][0] is not None:
            found[key] = made[members]
    return found


def level_pick(decision):
    """A level's pick as the JSON holds it: its entry, runner-up, lead and decision."""
    return {"entry": decision["entry"], "runner_up": decision["runner_up"], "lead": decision["ratio"],
            "beyond_noise": decision["outcome"] == decide.FASTER if decision["runner_up"] else None,
            "decision": public(decision)}


def public(decision):
    """A decision as a result holds it, with the margin it was made against."""
    return {"outcome": decision["outcome"], "versus": decision["runner_up"], "ratio": decision["ratio"],
            "interval": decision["interval"], "margin": decision.get("margin"), "batches": decision["batches"],
            "samples": decision["samples"], "seconds": decision["seconds"],
            "alternatives": decision["alternatives"], "pending": decision["pending"],
            "pending_test": decision.get("pending_test")}


def answer_rows(evidence, entries, measurements, sizes, levels=NO_LEVELS):
    """One row per size: the fastest, its runner-up and the decision
    between them, the fastest routine and the fastest without a CPU check
    (the baseline level's pick), and each level's pick with its own
    decision."""
    reached = reached_levels(entries, levels)
    baselines = [level for level in reached if levels.builds_on.get(level) is None]
    rows = []
    for size in sizes:
        found = size_decisions(evidence, entries, size, levels)
        if "fastest" not in found:
            continue
        figures = figures_at(measurements, size)
        winner = {**found["fastest"][0], "margin": evidence.margin}
        runner_up = winner["runner_up"]
        picked = {level: level_pick({**found[level][0], "margin": evidence.margin})
                  for level in reached if level in found}
        portable = next((picked[level]["entry"] for level in baselines if level in picked), None)
        routine = found.get("routine", (None,))[0]
        rows.append({
            "size": size,
            "winner": winner["entry"],
            "winner_median": median_of(figures.get(winner["entry"])),
            "winner_ci95": interval_of(figures.get(winner["entry"])),
            "runner_up": runner_up,
            "runner_up_median": median_of(figures.get(runner_up)),
            "runner_up_ci95": interval_of(figures.get(runner_up)),
            "lead": winner["ratio"],
            "beyond_noise": winner["outcome"] == decide.FASTER,
            "intervals": winner["interval"] is not None,
            "decision": public(winner),
            "fastest_routine": routine["entry"] if routine else None,
            "fastest_routine_decision": public({**routine, "margin": evidence.margin}) if routine else None,
            "fastest_portable": portable,
            "levels": picked,
        })
    return rows


def median_of(fig):
    return fig["median_mib_s"] if fig else None


def interval_of(fig):
    return fig["ci95_mib_s"] if fig else None


def decisions_of(rows):
    """Every decision of the rows, once each: [(what, size, decision)], what
    being "fastest", "routine" or a level; a level's pick that is the same
    decision as the row's fastest is not counted again."""
    found = []
    for row in rows:
        seen = []
        for what, decision in (("fastest", row.get("decision")), ("routine", row.get("fastest_routine_decision")),
                               *((level, pick.get("decision")) for level, pick in row.get("levels", {}).items()
                                 if isinstance(pick, dict))):
            key = decision and (decision.get("versus"), decision.get("ratio"), decision.get("batches"))
            if decision and decision.get("outcome") and key not in seen:
                seen.append(key)
                found.append((what, row["size"], decision))
    return found


def contradictions(evidence, measurements, entries, sizes):
    """Every counting entry whose median lies above the read limit's at the
    same size: nothing counts a buffer faster than it can read it, so each
    case is the host's noise or a broken reference, and is named. Whether
    it is beyond noise is a ratio of the two timed side by side:
    within_noise is True where that ratio's interval reaches 1 (a tie: the
    count keeps up with the loads), False where it lies wholly above, None
    where it has no interval yet."""
    found = []
    for size in sizes:
        figures = figures_at(measurements, size)
        limits = sorted((m for name, m in figures.items() if not counting(entries, name)),
                        key=lambda m: m["median_mib_s"])
        if not limits:
            continue
        limit = limits[0]  # the slowest reference bounds every count
        for name, m in sorted(figures.items(), key=lambda item: -item[1]["median_mib_s"]):
            if counting(entries, name) and m["median_mib_s"] > limit["median_mib_s"]:
                within, test = decide.above_read_limit(evidence, size, name, limit["name"])
                found.append({"name": name, "size": size, "median": m["median_mib_s"],
                              "read_limit": limit["median_mib_s"], "reference": limit["name"],
                              "within_noise": within, "ratio": test["ratio"] if test else None,
                              "interval": test["interval"] if test else None})
    return found


def crossover(sizes, peer, routine):
    """Where the peer's median beats the routine's over the sizes measured
    for both: {"points": [[size, peer over routine]...], "wins": the indexes
    of the points where it beats it}. Beyond the caches both are bound by
    memory and may trade places, so the points keep every size."""
    points = [[size, a / b] for size, a, b in zip(sizes, peer, routine) if a is not None and b is not None]
    return {"points": points, "wins": [index for index, (_, ratio) in enumerate(points) if ratio > 1]}


def crossovers(measurements, entries, sizes):
    """Each counting peer against the fastest routine at 16 KiB (or, where 16
    KiB was not measured, at the largest size), over the sizes measured;
    only when more than one size was."""
    if len(sizes) < 2:
        return []
    medians = medians_by_name(measurements)
    at = DEFAULT_BYTES if DEFAULT_BYTES in sizes else sizes[-1]
    routines = [(m["median_mib_s"], name) for name, m in figures_at(measurements, at).items()
                if entries.get(name, {}).get("kind") == "routine" and counting(entries, name)]
    if not routines:
        return []
    routine = max(routines)[1]
    versus = [medians[routine].get(size) for size in sizes]
    return [{"peer": name, "versus": routine,
             **crossover(sizes, [medians.get(name, {}).get(size) for size in sizes], versus)}
            for name, meta in entries.items() if meta["kind"] == "peer" and meta["counts"] and name in medians]
