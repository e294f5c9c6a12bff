"""The words every output shares, in one place: how a size, a rate, a ratio
and an interval are written, and the sentences of the answer, the
decisions, the verdicts, the placements and the read limit, which the
tables, the text and the Markdown, the charts and the JSON all say alike.
Pure: strings from the result's data (report holds the lines on the run's
conditions)."""
import math

from . import MIB, counted
from .placements import WIDE, relative, scaled, spread

FASTER, EQUIVALENT, UNDECIDED = "faster", "equivalent", "undecided"


def size_label(size):
    for unit, factor in (("MiB", MIB), ("KiB", 1024)):
        if size >= factor and size % factor == 0:
            return f"{size // factor} {unit}"
    return f"{size} B"


def sizes_text(sizes):
    """"64 B, 1 MiB" for a few sizes, in order."""
    return ", ".join(size_label(size) for size in sorted(sizes))


def span_text(sizes):
    """"64 B..8 MiB" for the sorted `sizes`, or the one size's label."""
    first, last = size_label(sizes[0]), size_label(sizes[-1])
    return first if len(sizes) == 1 else f"{first}..{last}"


# ---------------------------------------------------------------- figures


def rate_text(value):
    return "-" if value is None else f"{value:.0f}"


def interval_text(fig):
    if fig is None:
        return "-"
    interval = fig.get("ci95_mib_s")
    return "n/a" if interval is None else f"{interval[0]:.0f}..{interval[1]:.0f}"


def samples_text(fig):
    return "-" if fig is None or fig.get("samples") is None else str(fig["samples"])


def cycles_text(value):
    return "-" if value is None else f"{value:.2f}"


def share_text(value):
    if value is None:
        return "-"
    return f"{value * 100:.1f}%" if value < 0.1 else f"{value * 100:.0f}%"


def ratio_text(ratio, interval=None, digits=3):
    """"1.052 (1.031..1.074)", the ratio and its interval where it has one."""
    if ratio is None:
        return "-"
    text = f"{ratio:.{digits}f}"
    return text + (f" ({interval[0]:.{digits}f}..{interval[1]:.{digits}f})" if interval else "")


def batches_text(count):
    """"1 batch", "8 batches"."""
    return counted(count, "batch")


def margin_text(margin):
    return f"{margin * 100:g}%"


# ---------------------------------------------------------------- decisions


def mark(decision):
    """The mark after a pick in a table: nothing where it is faster than
    every other or alone, " (equivalent)" where one is within the margin,
    " (undecided)" where not all is decided."""
    outcome = (decision or {}).get("outcome")
    return f" ({outcome})" if outcome in (EQUIVALENT, UNDECIDED) else ""


MARKS = ("(equivalent): another entry is within the margin of it, as good a choice; (undecided): the budget ran out "
         "before its lead was decided")


def decision_cell(decision):
    """The decision's cell in the answer table."""
    if not decision or not decision.get("outcome"):
        return "-"
    if decision["outcome"] == EQUIVALENT:
        return f"equivalent: {', '.join(decision['alternatives'])}"
    return decision["outcome"]


def lead_cell(row):
    """The lead and its interval, and the winner's placement spread where that is larger."""
    decision = row.get("decision") or {}
    text = ratio_text(row["lead"], decision.get("interval")) if row["lead"] is not None else "-"
    if row.get("lead_within_placements"):
        text += f" (its placements span {row['placement_spread']:.2f}: another build may place it elsewhere)"
    return text


PICKS = {"fastest": "the fastest", "routine": "the fastest routine"}


def pick_text(what, size):
    """"the fastest at 64 B", "the fastest routine at 16 KiB", "the x86-64-v3 pick at 1 KiB"."""
    return f"{PICKS.get(what, f'the {what} pick')} at {size_label(size)}"


def settle_text(decision, result):
    """What would settle an undecided decision: how many more batches its
    interval would need, in a budget, and whatever else would steady it."""
    pinned = result.get("host", {}).get("pinned_cpu") is not None
    others = ([] if pinned else ["--pin N"]) + ["a quieter host"]
    factor = batches_needed(decision, result.get("margin") or 0.02)
    budget = result.get("budget_seconds")
    if factor is None:
        more = "a larger --budget"
    elif budget:
        more = f"a --budget of about {round_seconds(budget * factor)} s"
    else:
        more = f"about {math.ceil(factor * max(1, decision.get('batches') or 1))} batches"
    return f"{more} or {others[0]}" if len(others) == 1 else f"{more}, {others[0]}, or {others[1]}"


def batches_needed(decision, margin):
    """About how many times its batches so far an undecided lead needs
    before its interval could decide it, were the ratio to stay where it is;
    None where it cannot be told (no interval yet, or a ratio at a bound)."""
    interval, ratio = decision.get("interval"), decision.get("ratio")
    if not interval or not ratio:
        return None
    half = (math.log(interval[1]) - math.log(interval[0])) / 2
    centre = math.log(ratio)
    room = max(abs(centre), min(math.log(1 + margin) - centre, centre - math.log(1 - margin)))
    if room <= 0 or half <= 0:
        return None
    return max(1.5, (half / room) ** 2)


def round_seconds(seconds):
    return int(math.ceil(seconds / 10.0)) * 10


def decisions_line(result):
    """How the picks ended, and how long the measurement took."""
    counts = result.get("decisions") or {}
    found = ", ".join(f"{counts.get(outcome, 0)} {outcome}" for outcome in (FASTER, EQUIVALENT, UNDECIDED))
    seconds = result.get("seconds")
    took = f"measured in {seconds:.0f} s" if seconds is not None else "measured"
    batches = batches_text(result.get("batches") or 0)
    runs = counted(result.get("program_runs") or 0, "run")
    if result.get("design") == "fixed":
        how = f"{counted(result['rounds'], 'round')}: {batches} of weighbits_bench and {runs} of weighbits"
    else:
        budget = result.get("budget_seconds")
        spent = result.get("budget_spent_seconds") or result.get("sampling_seconds") or 0.0
        how = f"{batches} of weighbits_bench and {runs} of weighbits, {spent:.0f} s of the {budget:.0f} s budget"
        if (result.get("program_runs") or 0) > 1:
            how += ", which covers the batches and every run after the first"
    return f"decisions: {found}; {took} ({how})"


def undecided_lines(result):
    """One line per undecided pick: the two entries, how far their ratio
    got, and what would settle it."""
    lines = []
    for pick in (result.get("decisions") or {}).get("undecided_picks", []):
        test = pick.get("pending_test") or pick  # the closest entry it is not decided against
        lines.append(f"undecided: {pick_text(pick['pick'], pick['size'])}: {pick_entry(pick, result)} against "
                     f"{test.get('versus')}, ratio {ratio_text(test.get('ratio'), test.get('interval'))} in "
                     f"{batches_text(test.get('batches') or 0)}; to settle it: {settle_text(test, result)}")
    return lines


def pick_entry(pick, result):
    """The entry an undecided pick leads with, from its row."""
    row = next((row for row in result.get("answer", []) if row["size"] == pick["size"]), {})
    if pick["pick"] == "fastest":
        return row.get("winner")
    if pick["pick"] == "routine":
        return row.get("fastest_routine")
    return (row.get("levels", {}).get(pick["pick"]) or {}).get("entry")


# ---------------------------------------------------------------- the answer line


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


def unsure(pairs, margin):
    """"(X is within 2% at 256 KiB, 1 MiB; undecided at 64 B)": the sizes
    where a clause's pick has an equivalent, named, or is not decided;
    `pairs` are [(size, decision)]."""
    within, undecided = {}, []
    for size, decision in pairs:
        outcome = (decision or {}).get("outcome")
        if outcome == EQUIVALENT:
            within.setdefault(" and ".join(decision["alternatives"]), []).append(size)
        elif outcome == UNDECIDED:
            undecided.append(size)
    parts = [f"{names} {'is' if ' and ' not in names else 'are'} within {margin_text(margin)} at {sizes_text(sizes)}"
             for names, sizes in within.items()]
    if undecided:
        parts.append(f"undecided at {sizes_text(undecided)}")
    return f" ({'; '.join(parts)})" if parts else ""


def answer_line(result, entries=None):
    """One line for the user; each clause says at which sizes its own pick
    has an equivalent as good a choice, or is undecided."""
    rows, margin = result["answer"], result.get("margin") or 0.02
    entries = entries or {e["name"]: e for e in result["routines"] + result["peers"]}
    if not rows:
        return "answer: none: Google Benchmark timed no routine or peer that counts bits"
    if all(row["runner_up"] is None for row in rows):
        filtered = result.get("filter") and any(e.get("filtered_out") for e in entries.values())
        why = f"the --filter {result['filter']} selected" if filtered else "Google Benchmark timed"
        return (f"answer: {why} only one entry that counts bits, so nothing is ranked: "
                f"{describe(rows, 'winner', entries)}")
    line = f"answer: use {describe(rows, 'winner', entries)}"
    line += unsure([(row["size"], row.get("decision")) for row in rows], margin)
    if any(row["fastest_portable"] != row["winner"] for row in rows):
        line += f"; without a CPU check: {describe(rows, 'fastest_portable', entries)}"
        line += unsure([(row["size"], portable_decision(row, entries)) for row in rows], margin)
    return line


def portable_decision(row, entries):
    pick = row.get("levels", {}).get(entries.get(row["fastest_portable"], {}).get("level"))
    return pick.get("decision") if isinstance(pick, dict) else None


# ---------------------------------------------------------------- the verdicts

VERDICT_WORDS = (("disagrees", "disagree"), ("undecided", "undecided"), ("ok", "ok"))


def verdict_line(result):
    """"verdict: 16 ok", or the counts with the routines that disagree or
    are undecided named, and what would settle those."""
    verdict, routines = result["verdict"], result["routines"]
    groups = {word: verdict.get(word) or [] for word, _ in VERDICT_WORDS}
    counts = [f"{len(groups[word])} {label}" for word, label in VERDICT_WORDS if groups[word]]
    others = [r for r in routines if r["verdict"] not in groups]
    if others:
        counts.append(f"{len(others)} not compared ({'; '.join(sorted({not_compared_text(r) for r in others}))})")
    line = "verdict: " + (", ".join(counts) if counts else "nothing compared")
    named = [(groups[word], label) for word, label in VERDICT_WORDS[:2] if groups[word]]
    if named:
        line += ": " + "; ".join(f"{', '.join(names)} {label}" for names, label in named)
    if groups["undecided"]:
        pinned = result.get("host", {}).get("pinned_cpu") is not None
        line += (" (not decided within the budget: a larger --budget, " + ("" if pinned else "--pin N, ")
                 + "or a quieter host would settle it)")
    return line


def not_compared_text(routine):
    """Why a routine was not compared, from its reason."""
    why = routine.get("not_compared") or {}
    skip = why.get("skip")
    return {"filtered": "left out by --filter",
            "not_run": f"not run: Google Benchmark {skip}",
            "neither": "run by neither program",
            "only_weighbits_skipped": f"only in weighbits; Google Benchmark {skip}",
            "only_weighbits": "only in weighbits: missing from weighbits_bench's output",
            "only_google_benchmark": "only in Google Benchmark: missing from weighbits' report"}.get(
        why.get("reason"), routine.get("why") or "not compared")


def nothing_compared_text(verdict):
    return "; ".join(f"{r['name']}: {not_compared_text({'not_compared': r})}"
                     for r in verdict.get("nothing_compared") or [])


def verdict_cell(routine):
    """The verdict and why, for the table."""
    why = verdict_why(routine)
    return routine["verdict"] + (f" ({why})" if why else "")


def verdict_why(routine):
    """What a verdict says: where weighbits' rate lies against the bounds
    or the placement range, or what it lacked."""
    test, placement, bench = routine.get("verdict_test"), routine.get("placement"), routine.get("bench")
    if routine["verdict"] == "not compared":
        return not_compared_text(routine)
    if test is None:
        return routine.get("why") or ""
    if test["interval"] is None:
        return (f"{batches_text(test['batches'])} of Google Benchmark at 16 KiB, "
                "too few for an interval (it needs 8)")
    word = routine["verdict"]
    if test.get("another_run"):
        within = f"its placement range {range_text(placement, bench)}{width_text(placement)}" if placement and bench \
            else f"{test['bounds'][0]:.2f}..{test['bounds'][1]:.2f}"
        return f"one run of weighbits is slower than {within} allows: a second would tell"
    if placement and bench and (test["band"] == "placements" or word == "disagrees"):
        where = "within" if word == "ok" else "outside"
        return f"{where} its placement range {range_text(placement, bench)}{width_text(placement)}"
    if word == "disagrees":
        return f"outside {test['bounds'][0]:.2f}..{test['bounds'][1]:.2f}"
    if word == "undecided":
        return (f"its interval {test['interval'][0]:.3f}..{test['interval'][1]:.3f} reaches across "
                f"{band_text(test)}")
    wide = width_text(placement) if placement and bench else ""
    return f"its placements span {range_text(placement, bench)}{wide}" if wide else ""


def band_text(test):
    band = test.get("inner_band") or test["bounds"]
    return f"{band[0]:.2f}..{band[1]:.2f}"


def range_text(placement, bench):
    return "{:.0f}..{:.0f} MiB/s".format(*scaled(placement, bench))


def width_text(placement):
    """", 35% wide" for a wide range, else nothing."""
    wide = spread(placement) - 1
    return f", {wide * 100:.0f}% wide" if wide > WIDE else ""


def relative_text(placement, bench):
    """The range as fractions of the routine's own code: "0.82..1.03"."""
    if placement is None or bench is None:
        return "n/a" if bench else "-"
    return "{:.2f}..{:.2f}".format(*relative(placement))


# ---------------------------------------------------------------- the read limit

# What a count above the read limit is, and means, by whether its ratio to
# the read limit's, timed side by side, reaches 1 (None: too few batches to
# tell): only a lead beyond noise contradicts the reference.
CASE_WORD = {False: "contradiction", True: "tie with the read limit", None: "above the read limit"}
BEYOND_TEXT = ("nothing counts a buffer faster than it reads it, so here the reference is no ceiling (its own fixed "
               "cost on a short buffer, or the host's noise)")
CASE_TEXT = {True: "their ratio's 95% interval reaches 1, so the tie is within noise: the count keeps up with the "
                   "loads",
             False: BEYOND_TEXT, None: "too few batches for an interval that could tell a tie from a contradiction"}


def contradiction_line(case):
    within = case.get("within_noise")
    return (f"{CASE_WORD[within]}: {case['name']} at {size_label(case['size'])}: median {case['median']:.0f} MiB/s, "
            f"above {case['reference']}'s {case['read_limit']:.0f}; {CASE_TEXT[within]}")


def contradiction_text(result, sizes, number=None):
    """Each counting entry above the read limit at one of `sizes`, in words
    for a chart: a contradiction where its lead is beyond noise, else a tie
    (or, without an interval, a case that cannot be told)."""
    number = number or (lambda value: f"{value:.0f}")
    found = [c for c in result.get("contradictions", []) if c["size"] in sizes]
    if not found:
        return None

    def cases(kept):
        return "; ".join(f"{c['name']} at {size_label(c['size'])} ({number(c['median'])} MiB/s against "
                         f"{number(c['read_limit'])})" for c in kept)
    texts = []
    beyond = [c for c in found if c.get("within_noise") is False]
    if beyond:
        texts.append(f"Contradiction: faster than the read limit beyond noise, which no count can do: "
                     f"{cases(beyond)}. The host's noise, or the reference's own fixed cost on a short buffer.")
    ties = [c for c in found if c.get("within_noise")]
    if ties:
        texts.append(f"A tie with the read limit, within noise: {cases(ties)}: the count keeps up with the loads.")
    untold = [c for c in found if c.get("within_noise") is None]
    if untold:
        texts.append(f"Above the read limit, with too few batches to tell a tie: {cases(untold)}.")
    return " ".join(texts)


# ---------------------------------------------------------------- the peers against the fastest routine


def crossover_text(cross):
    """From which measured size on the peer's median beats the routine's, in
    words. Beyond the caches both are bound by memory and may trade places,
    so a peer that wins up to some size and then loses says so."""
    points, wins = cross["points"], set(cross["wins"])
    if not points:
        return f"cannot tell: no size was measured for both it and {cross['versus']}"
    label = [size_label(size) for size, _ in points]
    span = f"{label[0]}..{label[-1]}"
    if len(wins) == len(points):
        return f"always beats it in the range {span}"
    if not wins:
        return f"never beats it in the range {span}"
    last = len(points) - 1
    run_end = max(wins)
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
        text += f"; not {lost} ({points[last][1]:.2f} of its rate at {label[last]})"
    early = [label[index] for index in sorted(wins) if index < run_start]
    if early:
        text += " (and also at " + ", ".join(early) + ")"
    return text


def crossover_line(cross):
    return f"{cross['peer']} against {cross['versus']}: {crossover_text(cross)}"

