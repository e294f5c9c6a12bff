"""The tables of one run's report, as (title, headings, rows) of strings,
and the lines that follow them (crossovers, contradictions): data for the
text and the Markdown to lay out."""
from .answer import median_of, medians_by_name
from .words import (MARKS, crossover_line, contradiction_line, cycles_text, decision_cell, interval_text, lead_cell,
                    margin_text, mark, rate_text, ratio_text, relative_text, samples_text, share_text,
                    size_label, verdict_cell)


def shown(entries):
    """The routines or peers a --filter kept: the tables leave the others
    out, and the verdict line counts the routines among them."""
    return [e for e in entries if not e.get("filtered_out")]


def routine_rows(result):
    return [(r["name"], rate_text(median_of(r["program"])), samples_text(r["program"]),
             rate_text(median_of(r["bench"])), interval_text(r["bench"]), samples_text(r["bench"]),
             ratio_text(r["ratio"], (r.get("verdict_test") or {}).get("interval")),
             relative_text(r.get("placement"), r["bench"]), verdict_cell(r)) for r in shown(result["routines"])]


def level_pick(choice):
    """A level's pick as a cell, from an object or, in a file from before them, a name."""
    if isinstance(choice, str):
        return choice
    return choice["entry"] + mark(choice.get("decision")) if choice else "-"


def answer_table(result):
    rows = []
    for row in result["answer"]:
        portable = row["fastest_portable"]
        choice = portable_choice(row, result)
        choice = choice if isinstance(choice, dict) and choice["entry"] == portable else None
        rows.append((size_label(row["size"]), row["winner"], row["runner_up"] or "-", lead_cell(row),
                     decision_cell(row.get("decision")), row["fastest_routine"] or "-",
                     (portable + mark((choice or {}).get("decision"))) if portable else "-"))
    return (("size", "fastest", "runner-up", "lead", "decision", "fastest routine", "fastest without a CPU check"),
            rows)


def portable_choice(row, result):
    """The pick without a CPU check: that of the level of the entry picked, the baseline."""
    level = next((e.get("level") for e in result["routines"] + result["peers"] if e["name"] == row["fastest_portable"]),
                 None)
    return row.get("levels", {}).get(level)


def levels_table(result):
    """Size x level: the fastest entry a build for each level this CPU reaches may use, marked where it is not
    faster than every other."""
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
    margin = margin_text(result.get("margin") or 0.02)
    found = [("Both instruments at 16 KiB: medians of the batches, Google Benchmark's 95% interval; ratio: "
              "weighbits over Google Benchmark in core clock cycles, with its 95% interval; placements: the "
              "lowest..highest ratio of the same code at other addresses to its own",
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
    found.append(("The answer: the fastest entry at each size (Google Benchmark; lead: the median of its ratios to "
                  "the runner-up in the batches that timed both, with its 95% interval; decision: faster, "
                  f"equivalent within {margin}, or undecided)", *answer_table(result)))
    found.append(("The fastest entry a build for each instruction-set level may use, at each size (an entry "
                  f"of a lower level where it is faster; {MARKS})", *levels_table(result)))
    return found


def trailing_lines(result):
    return ([crossover_line(cross) for cross in result["crossovers"]]
            + [contradiction_line(case) for case in result["contradictions"]])
