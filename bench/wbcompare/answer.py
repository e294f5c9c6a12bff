"""The answer per buffer size: which entry counts fastest, by how much, and
how sure that is; the fastest at each instruction-set level; the read
limit's contradictions; where a peer overtakes the fastest routine. Pure:
each pick is a decision of decide.lead on the batches' ratios, and the
rest Google Benchmark's figures; data out, the words are the reports'."""
from . import DEFAULT_BYTES, GOOGLE_BENCHMARK, decide

# The instruction-set levels a build can target, lowest first, per
# architecture, and the level at which each of the bench's "needs" puts an
# entry. A build for a level runs every entry of that level and of the
# levels below it. An x86 build's entries need x86 features, an AArch64
# build's list SVE peers: the needs tell the two apart, since the bench's
# list holds the peers of the architecture it is built for.
BASELINE = "baseline"
LEVELS = (BASELINE, "x86-64-v2", "x86-64-v3", "x86-64-v4", "x86-64-v4+vpopcntdq")
LEVEL_OF_NEEDS = {BASELINE: BASELINE, "popcnt": "x86-64-v2", "ssse3": "x86-64-v2", "avx2": "x86-64-v3",
                  "avx512bw": "x86-64-v4", "avx512vpopcntdq": "x86-64-v4+vpopcntdq"}
ARM_LEVELS = ("armv8-a", "armv8-a+sve", "armv9-a")  # armv9-a brings SVE2
ARM_LEVEL_OF_NEEDS = {BASELINE: "armv8-a", "sve": "armv8-a+sve", "sve2": "armv9-a"}
ALL_LEVELS = LEVELS + ARM_LEVELS  # the order of a level table's columns


def levels_of(all_needs):
    """The level of each of the needs an architecture's list of entries
    holds: AArch64's where any entry needs SVE, else x86's."""
    arm = any(needs in ARM_LEVEL_OF_NEEDS and needs != BASELINE for needs in all_needs)
    return ARM_LEVEL_OF_NEEDS if arm else LEVEL_OF_NEEDS


def level_of(needs, of_needs=None):
    """The level of an entry with these needs; None for needs no level of its architecture names."""
    return (of_needs or LEVEL_OF_NEEDS).get(needs)


def reached_levels(entries):
    """The levels this CPU reaches: those at which some entry runs here."""
    running = {meta.get("level") for meta in entries.values() if meta.get("runs")}
    return [level for level in ALL_LEVELS if level in running]


def within_level(level):
    """Whether an entry's metadata puts it at `level` or below: what a build for `level` may use."""
    chain = ARM_LEVELS if level in ARM_LEVELS else LEVELS
    allowed = chain[:chain.index(level) + 1]
    return lambda meta: meta.get("level") in allowed


def portable(meta):
    """Whether an entry runs on any CPU of its architecture: no CPU check needed."""
    return meta.get("needs") == BASELINE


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


def pick_sets(entries):
    """The sets each size's picks are made from, [(key, keep)]: every
    counting entry ("fastest"), the routines ("routine"), and for each level
    this CPU reaches what a build for it may use (keyed by the level)."""
    sets = [("fastest", lambda meta: True), ("routine", lambda meta: meta.get("kind") == "routine")]
    return sets + [(level, within_level(level)) for level in reached_levels(entries)]


def size_decisions(evidence, entries, size):
    """{key of pick_sets: (decision, the names it still needs)} at `size`,
    each set decided once however many keys share it."""
    timed = [name for name in evidence.names_at(size) if counting(entries, name)]
    made, found = {}, {}
    for key, keep in pick_sets(entries):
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


def answer_rows(evidence, entries, measurements, sizes):
    """One row per size: the fastest, its runner-up and the decision
    between them, the fastest routine and the fastest without a CPU check,
    and each level's pick with its own decision."""
    reached = reached_levels(entries)
    rows = []
    for size in sizes:
        found = size_decisions(evidence, entries, size)
        if "fastest" not in found:
            continue
        figures = figures_at(measurements, size)
        winner = {**found["fastest"][0], "margin": evidence.margin}
        runner_up = winner["runner_up"]
        levels = {level: level_pick({**found[level][0], "margin": evidence.margin})
                  for level in reached if level in found}
        portable = next((levels[level]["entry"] for level in (LEVELS[0], ARM_LEVELS[0]) if level in levels), None)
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
            "levels": levels,
        })
    return rows


def median_of(fig):
    return fig["median_mib_s"] if fig else None


def interval_of(fig):
    return fig["ci95_mib_s"] if fig else None


def portable_pick(row, entries):
    """The row's pick without a CPU check, as its level's object, or None."""
    return row.get("levels", {}).get(entries.get(row["fastest_portable"], {}).get("level"))


def segments(rows, key):
    """Runs of consecutive sizes with the same entry under `key`: [(name, first row, last row)]."""
    runs = []
    for row in rows:
        if runs and runs[-1][0] == row[key]:
            runs[-1][2] = row
        else:
            runs.append([row[key], row, row])
    return [tuple(run) for run in runs]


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
