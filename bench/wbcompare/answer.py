"""The answer per buffer size: which entry counts fastest, by how much, and
whether its lead is beyond noise; the fastest at each instruction-set level;
the read limit's contradictions; where a peer overtakes the fastest routine.
Pure, on Google Benchmark's figures, which have the samples."""
import json
from collections import namedtuple

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK, MIB, Failure, stats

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


def size_label(size):
    for unit, factor in (("MiB", MIB), ("KiB", 1024)):
        if size >= factor and size % factor == 0:
            return f"{size // factor} {unit}"
    return f"{size} B"


def medians_by_name(measurements):
    """Google Benchmark's medians: {name: {size: median}}."""
    medians = {}
    for m in measurements:
        if m["instrument"] == GOOGLE_BENCHMARK:
            medians.setdefault(m["name"], {})[m["size"]] = m["median_mib_s"]
    return medians


def by_size(measurements, entries, size, counting=True):
    """Google Benchmark's figures at one size, fastest first: the counting
    entries (counting=True) or the references such as the read limit."""
    found = [m for m in measurements if m["instrument"] == GOOGLE_BENCHMARK and m["size"] == size
             and entries.get(m["name"], {}).get("counts", True) is counting]
    return sorted(found, key=lambda m: m["median_mib_s"], reverse=True)


def pick(figures, entries, keep):
    return next((m["name"] for m in figures if keep(entries.get(m["name"], {}))), None)


def lead_beyond_noise(first, second):
    """Whether `first`'s interval lies wholly above `second`'s; None without
    a second or without both intervals, where it cannot be told."""
    if second is None or not first["ci95_mib_s"] or not second["ci95_mib_s"]:
        return None
    return stats.beyond_noise(tuple(first["ci95_mib_s"]), tuple(second["ci95_mib_s"]))


def ranked_pick(ranked, entries, keep):
    """The fastest of the figures that `keep` allows with its own test:
    {"entry", "runner_up": the next of those figures, "lead": the one's
    median over the other's, "beyond_noise"}; None when `keep` allows none."""
    kept = [m for m in ranked if keep(entries.get(m["name"], {}))]
    if not kept:
        return None
    first, second = kept[0], (kept[1] if len(kept) > 1 else None)
    return {"entry": first["name"], "runner_up": second["name"] if second else None,
            "lead": first["median_mib_s"] / second["median_mib_s"] if second else None,
            "beyond_noise": lead_beyond_noise(first, second)}


def answer_rows(measurements, entries, sizes, levels=NO_LEVELS):
    reached = reached_levels(entries, levels)
    rows = []
    for size in sizes:
        ranked = by_size(measurements, entries, size)
        if not ranked:
            continue
        winner, runner_up = ranked[0], (ranked[1] if len(ranked) > 1 else None)
        interval = winner["ci95_mib_s"]
        other = runner_up["ci95_mib_s"] if runner_up else None
        rows.append({
            "size": size,
            "winner": winner["name"],
            "winner_median": winner["median_mib_s"],
            "winner_ci95": interval,
            "runner_up": runner_up["name"] if runner_up else None,
            "runner_up_median": runner_up["median_mib_s"] if runner_up else None,
            "runner_up_ci95": other,
            "lead": winner["median_mib_s"] / runner_up["median_mib_s"] if runner_up else None,
            "beyond_noise": bool(lead_beyond_noise(winner, runner_up)),
            "intervals": interval is not None and (runner_up is None or other is not None),
            "fastest_routine": pick(ranked, entries, lambda e: e.get("kind") == "routine"),
            "fastest_portable": pick(ranked, entries, portable(levels)),
            "levels": fastest_per_level(ranked, entries, reached, levels),
        })
    return rows


def fastest_per_level(ranked, entries, reached, levels):
    """{level: the fastest entry a build for that level may use, with its own
    test against the next such entry}, for each level reached; a lower
    level's entry where it is the faster one."""
    found = {level: ranked_pick(ranked, entries, within_level(level, levels)) for level in reached}
    return {level: choice for level, choice in found.items() if choice}


def portable_pick(row, entries):
    """The row's pick without a CPU check, as its level's object, or None."""
    return row.get("levels", {}).get(entries.get(row["fastest_portable"], {}).get("level"))


def unsure(choice):
    """Whether a pick with a runner-up has a lead that is not beyond noise (or cannot be told so)."""
    return bool(choice and choice.get("runner_up")) and choice.get("beyond_noise") is not True


def segments(rows, key):
    """Runs of consecutive sizes with the same entry under `key`: [(name, first row, last row)]."""
    runs = []
    for row in rows:
        if runs and runs[-1][0] == row[key]:
            runs[-1][2] = row
        else:
            runs.append([row[key], row, row])
    return [tuple(run) for run in runs]


def describe(rows, key, entries):
    """"X (x86-64-v3) from 1 KiB on; below that, Y (baseline) from 256 B to
    512 B, Z at 64 B": each entry with its level, the largest sizes first,
    since those are where a choice matters most."""
    runs = segments(rows, key)
    if not runs:
        return "nothing measured"
    parts = []
    for index, (name, first, last) in enumerate(reversed(runs)):
        start = size_label(first["size"])
        if len(runs) == 1:
            where = f"at {start}" if first is last else f"at every size measured ({start}..{size_label(last['size'])})"
        elif index == 0:
            where = f"from {start} on"
        else:
            where = f"at {start}" if first is last else f"from {start} to {size_label(last['size'])}"
        level = entries.get(name, {}).get("level")
        parts.append(f"{name or 'none'}{f' ({level})' if level else ''} {where}")
    return parts[0] + ("; below that, " + ", ".join(parts[1:]) if len(parts) > 1 else "")


def answer_summary(rows, entries, filter_regex=None):
    """One line for the user; each clause says at which sizes its own pick's
    lead is not beyond noise."""
    if not rows:
        return "answer: none: Google Benchmark timed no routine or peer that counts bits"
    if all(row["runner_up"] is None for row in rows):
        why = f"the --filter {filter_regex} selected" if filter_regex else "Google Benchmark timed"
        return (f"answer: {why} only one entry that counts bits, so nothing is ranked: "
                f"{describe(rows, 'winner', entries)}")
    line = f"answer: use {describe(rows, 'winner', entries)}"
    shaky = [size_label(row["size"]) for row in rows if row["runner_up"] and not row["beyond_noise"]]
    if shaky:
        line += f" (the lead is not beyond noise at {', '.join(shaky)})"
    if any(row["fastest_portable"] != row["winner"] for row in rows):
        line += f"; without a CPU check: {describe(rows, 'fastest_portable', entries)}"
        shaky = [size_label(row["size"]) for row in rows if unsure(portable_pick(row, entries))]
        if shaky:
            line += f" (its lead over the next entry without a CPU check is not beyond noise at {', '.join(shaky)})"
    return line


def contradictions(measurements, entries, sizes):
    """Every counting entry whose median lies above the read limit's at the
    same size: nothing counts a buffer faster than it can read it, so each
    case is the host's noise or a broken reference, and is named. A count
    that keeps up with the loads ties with them: within_noise says whether
    the two intervals overlap (None without both intervals)."""
    found = []
    for size in sizes:
        limits = by_size(measurements, entries, size, counting=False)
        if not limits:
            continue
        limit = limits[-1]  # the slowest reference bounds every count
        for m in by_size(measurements, entries, size):
            if m["median_mib_s"] > limit["median_mib_s"]:
                found.append({"name": m["name"], "size": size, "median": m["median_mib_s"],
                              "read_limit": limit["median_mib_s"], "reference": limit["name"],
                              "within_noise": tie_within_noise(m, limit)})
    return found


def tie_within_noise(count, limit):
    """True when the two 95% intervals overlap, False when the count's lies wholly above; None without both."""
    if not count["ci95_mib_s"] or not limit["ci95_mib_s"]:
        return None
    return not stats.beyond_noise(tuple(count["ci95_mib_s"]), tuple(limit["ci95_mib_s"]))


def crossover_text(sizes, peer, routine, routine_name):
    """From which measured size on the peer's median beats the routine's, in
    words. Beyond the caches both are bound by memory and may trade places,
    so a peer that wins up to some size and then loses says so."""
    points = [(size, a > b, a / b) for size, a, b in zip(sizes, peer, routine) if a is not None and b is not None]
    if not points:
        return f"cannot tell: no size was measured for both it and {routine_name}"
    label = [size_label(size) for size, _, _ in points]
    span = f"{label[0]}..{label[-1]}"
    wins = [index for index, (_, win, _) in enumerate(points) if win]
    if len(wins) == len(points):
        return f"always beats it in the range {span}"
    if not wins:
        return f"never beats it in the range {span}"
    last = len(points) - 1
    run_end = wins[-1]
    run_start = run_end
    while run_start - 1 in wins:
        run_start -= 1
    if run_end == last:
        text = f"beats it from a size between {label[run_start - 1]} and {label[run_start]} on"
    else:
        if run_start == run_end:
            text = f"beats it at {label[run_end]}"
        elif run_start == 0:
            text = f"beats it up to {label[run_end]}"
        else:
            text = f"beats it from a size between {label[run_start - 1]} and {label[run_start]} on, " \
                   f"up to {label[run_end]}"
        lost = f"at {label[last]}" if run_end + 1 == last else f"from {label[run_end + 1]} on"
        text += f"; not {lost} ({points[last][2]:.2f} of its rate at {label[last]})"
    early = [label[index] for index in wins if index < run_start]
    if early:
        text += " (and also at " + ", ".join(early) + ")"
    return text


def crossovers(measurements, entries, sizes):
    """Each counting peer against the fastest routine at 16 KiB (or, where 16
    KiB was not measured, at the largest size), over the sizes measured;
    only when more than one size was."""
    if len(sizes) < 2:
        return []
    medians = medians_by_name(measurements)
    at = DEFAULT_BYTES if DEFAULT_BYTES in sizes else sizes[-1]
    routine = pick(by_size(measurements, entries, at), entries, lambda e: e.get("kind") == "routine")
    if routine is None:
        return []
    versus = [medians[routine].get(size) for size in sizes]
    return [{"peer": name, "versus": routine,
             "text": crossover_text(sizes, [medians.get(name, {}).get(size) for size in sizes], versus, routine)}
            for name, meta in entries.items() if meta["kind"] == "peer" and meta["counts"] and name in medians]
