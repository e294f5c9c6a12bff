"""The tables of one run's report, as (title, headings, rows) of strings,
and the lines that follow them (crossovers, contradictions): data for the
text and the Markdown to lay out."""
from . import placements
from .answer import medians_by_name, size_label
from .report import cycles_text, interval_text, median_of, rate_text, samples_text, share_text


def shown(entries):
    """The routines or peers a --filter kept: the tables leave the others
    out, and the verdict line counts the routines among them."""
    return [e for e in entries if not e.get("filtered_out")]


def routine_rows(result):
    return [(r["name"], rate_text(median_of(r["program"])), samples_text(r["program"]),
             rate_text(median_of(r["bench"])), interval_text(r["bench"]), samples_text(r["bench"]),
             "-" if r["ratio"] is None else f"{r['ratio']:.3f}",
             placements.relative_text(r.get("placement"), r["bench"]),
             r["verdict"] + (f" ({r['why']})" if r["why"] else "")) for r in shown(result["routines"])]


def noise_mark(choice):
    """The mark after a pick whose lead over the next entry is not beyond
    noise: " (tie)" where the intervals overlap, " (n/a)" where too few
    samples give none; nothing for a lead beyond noise or a lone entry."""
    if not choice or not choice.get("runner_up") or choice.get("beyond_noise"):
        return ""
    return " (tie)" if choice.get("beyond_noise") is False else " (n/a)"


MARKS = "(tie): its lead over the next entry it was picked from is within noise; (n/a): too few samples to tell"


def level_pick(choice):
    """A level's pick as a cell, from an object or, in a file from before them, a name."""
    if isinstance(choice, str):
        return choice
    return choice["entry"] + noise_mark(choice) if choice else "-"


def answer_table(result):
    rows = []
    for row in result["answer"]:
        if row["runner_up"] is None:
            noise = "-"
        elif not row["intervals"]:
            noise = "n/a (too few samples)"
        else:
            noise = "yes" if row["beyond_noise"] else "no"
        portable = row["fastest_portable"]
        choice = portable_choice(row, result)
        choice = choice if isinstance(choice, dict) and choice["entry"] == portable else None
        rows.append((size_label(row["size"]), row["winner"], row["runner_up"] or "-",
                     placements.lead_text(row), noise,
                     row["fastest_routine"] or "-", (portable + noise_mark(choice)) if portable else "-"))
    return (("size", "fastest", "runner-up", "lead", "beyond noise", "fastest routine",
             "fastest without a CPU check"), rows)


def portable_choice(row, result):
    """The pick without a CPU check: that of the level of the entry picked, the baseline."""
    level = next((e.get("level") for e in result["routines"] + result["peers"] if e["name"] == row["fastest_portable"]),
                 None)
    return row.get("levels", {}).get(level)


def levels_table(result):
    """Size x level: the fastest entry a build for each level this CPU reaches may use, marked where its lead is
    not beyond noise."""
    reached = {level for row in result["answer"] for level in row.get("levels", {})}
    levels = [level for level in result["levels"] if level in reached]
    rows = [(size_label(row["size"]), *(level_pick(row["levels"].get(level)) for level in levels))
            for row in result["answer"]]
    return (("size", *levels), rows)


def sweep_table(result):
    sizes = result["sizes"]
    medians = medians_by_name(result["measurements"])
    rows = []
    for name in [r["name"] for r in result["routines"]] + [p["name"] for p in result["peers"]]:
        if name in medians:
            rows.append((name, *(rate_text(medians[name].get(size)) for size in sizes)))
        elif name in result["skipped"]:
            rows.append((name, *(["skip"] * len(sizes))))
    return (("routine or peer", *(size_label(size) for size in sizes)), rows)


def sections(result):
    """(title, headings, rows) for every table of a run."""
    found = [("Both instruments at 16 KiB: medians of the samples, Google Benchmark's 95% interval; placements: "
              "the lowest..highest median of the same code at other addresses, over Google Benchmark's",
              ("routine", "weighbits MiB/s", "n", "Google Benchmark MiB/s", "95% interval", "n", "ratio",
               "placements", "verdict"), routine_rows(result))]
    rows = [(p["name"], p["title"], p["needs"], p.get("level") or "-", rate_text(median_of(p["bench"])),
             interval_text(p["bench"]), cycles_text(p["cycles_per_word"]), p["skipped"] or samples_text(p["bench"]))
            for p in shown(result["peers"])]
    if rows:
        found.append(("Peers (Google Benchmark, 16 KiB)",
                      ("peer", "what it is", "needs", "level", "MiB/s", "95% interval", "cycles/word", "n or skip"),
                      rows))
    fastest = result["fastest_peer"] or "no peer measured"
    rows = [(r["name"], rate_text(median_of(r["bench"])), cycles_text(r["cycles_per_word"]),
             share_text(r["of_read_limit"]), share_text(r["of_fastest_peer"])) for r in shown(result["routines"])]
    found.append(("Routines against the peers (Google Benchmark, 16 KiB)",
                  ("routine", "MiB/s", "cycles/word", "of read limit", f"of fastest peer ({fastest})"), rows))
    if len(result["sizes"]) > 1:
        found.append(("Google Benchmark medians per buffer size, MiB/s", *sweep_table(result)))
    found.append(("The answer: the fastest entry at each size (Google Benchmark medians; beyond noise = "
                  f"the two 95% intervals do not overlap; {MARKS})", *answer_table(result)))
    found.append(("The fastest entry a build for each instruction-set level may use, at each size (an entry "
                  f"of a lower level where it is faster; {MARKS})", *levels_table(result)))
    return found


def trailing_lines(result):
    lines = [f"{cross['peer']} against {cross['versus']}: {cross['text']}" for cross in result["crossovers"]]
    for case in result["contradictions"]:
        within = case.get("within_noise")
        lines.append(f"{CASE_WORD[within]}: {case['name']} at {size_label(case['size'])}: median {case['median']:.0f} "
                     f"MiB/s, above {case['reference']}'s {case['read_limit']:.0f}; {TIE_TEXT[within]}")
    return lines


# What a count above the read limit is, and means, by whether the two
# intervals overlap (None: too few samples for them): only a lead beyond
# noise contradicts the reference.
CASE_WORD = {False: "contradiction", True: "tie with the read limit", None: "above the read limit"}
BEYOND_TEXT = ("nothing counts a buffer faster than it reads it, so here the reference is no ceiling (its own fixed "
               "cost on a short buffer, or the host's noise)")
TIE_TEXT = {True: "the two 95% intervals overlap, so the tie is within noise: the count keeps up with the loads",
            False: BEYOND_TEXT, None: "too few samples for intervals that could tell a tie from a contradiction"}
