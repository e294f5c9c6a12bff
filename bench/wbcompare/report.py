"""The result as text, Markdown and CSV, and the tables of --diff and
--summary. Pure: each function builds strings from data."""
import csv
import io
import string

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK, WEIGHBITS, layout, placements, stats
from .analyse import CLOCK_MOVED, RATE_MOVED
from .answer import LEVELS, medians_by_name, size_label

INSTRUMENT_TITLES = {WEIGHBITS: "weighbits", GOOGLE_BENCHMARK: "Google Benchmark"}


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


def median_of(fig):
    return fig["median_mib_s"] if fig else None


def counted(count, noun):
    """"1 size", "3 sizes"."""
    return f"{count} {noun}" if count == 1 else f"{count} {noun}s"


def numbered(noun, numbers):
    """"round 2", "rounds 1, 3"."""
    return f"{noun if len(numbers) == 1 else noun + 's'} {', '.join(map(str, numbers))}"


def rounds_text(count):
    return counted(count, "round")


def cpu_description(cpu):
    name = cpu.get("model_name") or "unknown CPU"
    numbers = [f"{label} {cpu[key]}" for key, label in (("family", "family"), ("model", "model"))
               if cpu.get(key) is not None]
    return f"{name} ({', '.join(numbers)})" if numbers else name


def machine_line(result):
    return (f"{cpu_description(result['cpu'])}; {result['compiler']}; {result.get('banner', '')}; "
            f"{rounds_text(result['rounds'])}; {result['date'][:10]}")


def clock_text(clock):
    if clock.get("mhz_max") is None:
        return f"core clock: unknown, so no cycles per word ({clock.get('why_missing')})"
    if clock["mhz_min"] == clock["mhz_max"]:
        text = f"core clock: {clock['mhz_max']:.1f} MHz as weighbits_bench read it"
    else:
        text = (f"core clock: {clock['mhz_min']:.1f} to {clock['mhz_max']:.1f} MHz as weighbits_bench read it "
                "in the rounds, each round's cycles per word at its own reading")
    moved = clock.get("moved")
    if moved:
        first, second = sorted((moved["low_round"], moved["high_round"]))
        text += (f"; it moved by {moved['by'] * 100:.1f}% between round {first} and round {second}, "
                 "more than 2%: take cycles per word as rough")
    if clock.get("agreed") is False:
        rounds = [str(index) for index, flag in enumerate(clock["agreed_per_round"], 1) if flag is False]
        text += f"; in round {', '.join(rounds)} its own readings did not agree within 2%"
    elif clock.get("agreed") and not moved:
        text += " (each reading agreed within 2%)"
    return text


def loss_text(figure, cpu, limit):
    """"round 1 lost 48% of its wall time (other tasks on CPU 12 47%, ...)";
    the samples' real time over CPU time when it is high enough to tell."""
    parts = []
    if figure.get("other_tasks_fraction") is not None:
        parts.append(f"other tasks on CPU {cpu} {share_text(figure['other_tasks_fraction'])}")
    if figure.get("steal_fraction") is not None:
        parts.append(f"steal {share_text(figure['steal_fraction'])}" + ("" if cpu is not None else " over every CPU"))
    if (figure.get("real_over_cpu_max") or 0) > 1 + limit:
        parts.append(f"Google Benchmark's real time over its CPU time: median {figure['real_over_cpu_median']:.2f}, "
                     f"at most {figure['real_over_cpu_max']:.2f}")
    return (f"round {figure['round']} lost {share_text(figure['lost_fraction'])} of its wall time"
            + (f" ({', '.join(parts)})" if parts else ""))


def lost_lines(host):
    """What the rounds lost to other tasks and steal, and what that does to the figures."""
    cpu, limit, lost = host.get("pinned_cpu"), host.get("lost_limit", 0.05), host.get("lost") or []
    where = f"CPU {cpu}" if cpu is not None else "its CPUs"
    known = [figure for figure in lost if figure.get("lost_fraction") is not None]
    if not known:
        return [f"lost time: unknown (no /proc/stat, no real and CPU times): whether other tasks shared {where} "
                "cannot be told"] if lost else []
    shared = [figure for figure in known if figure["lost_fraction"] > limit]
    pinned = f"pinned: both programs ran on CPU {cpu}" if cpu is not None else None
    if not shared:
        most = max(figure["lost_fraction"] for figure in known)
        clean = (f"no round lost more than {limit * 100:.0f}% of its wall time to other tasks or steal "
                 f"(at most {share_text(most)})")
        return [f"{pinned}; {clean}" if pinned else f"lost time: {clean}"]
    named = "; ".join(loss_text(figure, cpu, limit) for figure in shared)
    lines = [f"{pinned}, not alone: {named}" if pinned else f"lost time: {named}"]
    left_out = host.get("rounds_left_out") or []
    if left_out:
        kept = [figure["round"] for figure in lost if figure["round"] not in left_out]
        lines.append(f"{numbered('round', left_out)} lost more than {limit * 100:.0f}%: kept out of the medians, "
                     f"the verdicts and the answer, which come from {numbered('round', kept)}")
    else:
        lines.append(f"every round lost more than {limit * 100:.0f}%, so none is kept out: the medians, the verdicts, "
                     "the answer and the core clock come from a shared CPU; take them as rough and run again on a "
                     "free one")
    return lines


def moved_lines(result):
    """Each entry whose rate moved between rounds under a steady clock, once,
    at the size where it moved most, as the clock line names a moved clock."""
    cases = {}
    for case in result.get("rates_moved") or []:
        cases.setdefault(case["name"], []).append(case)
    lines = []
    for name, found in cases.items():
        top = max(found, key=lambda case: case["by"])
        first, second = sorted((top["low_round"], top["high_round"]))
        others = len(found) - 1
        others = f" (and by more than {RATE_MOVED:.0%} at {counted(others, 'other size')})" if others else ""
        lines.append(f"rate moved: {name} at {size_label(top['size'])}: its median moved by {top['by'] * 100:.0f}% "
                     f"between round {first} and round {second}{others} while the core clock agreed within "
                     f"{CLOCK_MOVED:.0%}: "
                     "the host's state moved it; compare only entries measured side by side, in one round")
    return lines


def floor_text(floors):
    """The cycles floors on this core, or why there are none."""
    if not floors:
        return None
    if floors.get("core") is None:
        return f"no cycles floor: {floors['why_missing']}"
    loads = floors["loads"]
    text = f"cycles floor on {floors['core']}: {loads['cycles_per_word']:.4g} per word for any code ({loads['text']})"
    return text + "".join(f"; {e['name']} {e['cycles_per_word']:.4g} ({e['text']})" for e in floors["entries"])


def head_lines(result):
    """What every report says first: the clock, what moved, the floors, the host."""
    return [clock_text(result["core_clock"]), *moved_lines(result),
            *[line for line in [floor_text(result.get("floors"))] if line], *host_lines(result)]


def host_lines(result):
    host = result.get("host", {})
    lines = lost_lines(host)
    if host.get("cleared_env"):
        lines.append("cleared from the environment of the runs: " + ", ".join(host["cleared_env"]))
    lines += [f"note: {line}" for line in host.get("warnings", [])]
    if result.get("filter"):
        lines.append(f"--filter {result['filter']}: weighbits ran every routine; only the matching routines and "
                     "peers are shown")
    return lines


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


def answer_table(result):
    rows = []
    for row in result["answer"]:
        if row["runner_up"] is None:
            noise = "-"
        elif not row["intervals"]:
            noise = "n/a (too few samples)"
        else:
            noise = "yes" if row["beyond_noise"] else "no"
        rows.append((size_label(row["size"]), row["winner"], row["runner_up"] or "-",
                     placements.lead_text(row), noise,
                     row["fastest_routine"] or "-", row["fastest_portable"] or "-"))
    return (("size", "fastest", "runner-up", "lead", "beyond noise", "fastest routine",
             "fastest without a CPU check"), rows)


def levels_table(result):
    """Size x level: the fastest entry a build for each level this CPU reaches may use."""
    reached = {level for row in result["answer"] for level in row.get("levels", {})}
    levels = [level for level in LEVELS if level in reached]
    rows = [(size_label(row["size"]), *(row["levels"].get(level, "-") for level in levels))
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
                  "the two 95% intervals do not overlap)", *answer_table(result)))
    found.append(("The fastest entry a build for each instruction-set level may use, at each size (an entry "
                  "of a lower level where it is faster)", *levels_table(result)))
    return found


def trailing_lines(result):
    lines = [f"{cross['peer']} against {cross['versus']}: {cross['text']}" for cross in result["crossovers"]]
    for case in result["contradictions"]:
        lines.append(f"contradiction: {case['name']} at {size_label(case['size'])}: median {case['median']:.0f} "
                     f"MiB/s, above {case['reference']}'s {case['read_limit']:.0f}; {TIE_TEXT[case.get('within_noise')]}")
    return lines


# What a count above the read limit means, by whether the two intervals overlap (None: too few samples for them).
BEYOND_TEXT = ("nothing counts a buffer faster than it reads it, so here the reference is no ceiling (its own fixed "
               "cost on a short buffer, or the host's noise)")
TIE_TEXT = {True: "the two 95% intervals overlap, so the tie is within noise: the count keeps up with the loads",
            False: BEYOND_TEXT, None: BEYOND_TEXT + "; too few samples for intervals that could show a tie"}


def markdown_escape(text):
    return str(text).replace("|", "\\|").replace("<", "\\<")


def markdown_table(headings, rows):
    lines = ["| " + " | ".join(markdown_escape(h) for h in headings) + " |", "|" + "---|" * len(headings)]
    lines += ["| " + " | ".join(markdown_escape(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def entry_names(*results):
    """Every routine's and peer's name in `results`: the cells a table may shorten."""
    return {entry["name"] for result in results for key in ("routines", "peers") for entry in result[key]}


def text_report(result, width=layout.FILE_WIDTH):
    """The report as text whose every line fits `width` (see layout)."""
    names = entry_names(result)
    parts = [machine_line(result), *head_lines(result)]
    for title, headings, rows in sections(result):
        parts += ["", title, "", *layout.table(headings, rows, width, names)]
    extra = trailing_lines(result)
    if extra:
        parts += ["", *extra]
    parts += ["", result["answer_summary"]]
    return layout.wrap_text("\n".join(parts), width) + "\n"


def markdown_report(result):
    clock, *others = head_lines(result)
    parts = [machine_line(result), "", clock]
    parts += [f"- {markdown_escape(line)}" for line in others]
    for title, headings, rows in sections(result):
        parts += ["", f"{title}:", "", markdown_table(headings, rows)]
    extra = trailing_lines(result)
    if extra:
        parts += [""] + [f"- {markdown_escape(line)}" for line in extra]
    parts += ["", markdown_escape(result["answer_summary"]), "", markdown_escape(result["verdict"]["line"])]
    return "\n".join(parts) + "\n"


CSV_COLUMNS = ("instrument", "name", "size", "median_mib_s", "ci95_low", "ci95_high", "samples", "level",
               "placement")


def placement_cell(m, placed):
    """A routine's placement range on Google Benchmark's 16 KiB row, as in the table; empty elsewhere."""
    if m["instrument"] != GOOGLE_BENCHMARK or m["size"] != DEFAULT_BYTES or m["name"] not in placed:
        return ""
    return placements.relative_text(placed[m["name"]], m)


def csv_report(result):
    """One row per instrument, entry and size, with the entry's instruction-set
    level and a routine's placement range; an interval that is n/a is empty,
    and so is an unknown level."""
    levels = {e["name"]: e.get("level") or "" for e in result["routines"] + result["peers"]}
    placed = {r["name"]: r.get("placement") for r in result["routines"]}
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    for m in result["measurements"]:
        interval = m["ci95_mib_s"] or ("", "")
        writer.writerow((m["instrument"], m["name"], m["size"], f"{m['median_mib_s']:.3f}",
                         *(f"{v:.3f}" if v != "" else "" for v in interval), m["samples"], levels.get(m["name"], ""),
                         placement_cell(m, placed)))
    return out.getvalue()


# ---------------------------------------------------------------- files: --diff and --summary


def figures_of(result):
    """{(instrument, name, size): figure} of a loaded file."""
    if result.get("measurements"):
        return {(m["instrument"], m["name"], m["size"]): m for m in result["measurements"]}
    found = {}
    for r in result["routines"]:
        for key, instrument in (("program", WEIGHBITS), ("bench", GOOGLE_BENCHMARK)):
            if r.get(key):
                found[(instrument, r["name"], DEFAULT_BYTES)] = r[key]
    for p in result["peers"]:
        if p.get("bench"):
            found[(GOOGLE_BENCHMARK, p["name"], DEFAULT_BYTES)] = p["bench"]
    return found


def difference(a, b):
    """Whether B differs from A beyond noise, on the stored samples."""
    if a is None or b is None:
        return "-"
    differs, p_value = stats.differs(a.get("samples_mib_s") or [], b.get("samples_mib_s") or [])
    if differs is None:
        return "n/a"
    return f"{'yes' if differs else 'no'} (p={p_value:.3f})"


def diff_sections(path_a, a, path_b, b):
    lines = [f"A: {path_a}: {machine_line(a)}", f"B: {path_b}: {machine_line(b)}",
             "beyond noise: a two-sided Mann-Whitney U test on the samples at p < 0.05; "
             "n/a where a file has fewer than 6 samples (files from before samples have none)"]
    figures_a, figures_b = figures_of(a), figures_of(b)
    keys = list(dict.fromkeys([*figures_a, *figures_b]))
    rows = []
    for key in keys:
        fa, fb = figures_a.get(key), figures_b.get(key)
        ma, mb = median_of(fa), median_of(fb)
        ratio = f"{mb / ma:.3f}" if ma and mb else "-"
        rows.append((INSTRUMENT_TITLES.get(key[0], key[0]), key[1], size_label(key[2]), rate_text(ma),
                     rate_text(mb), ratio, difference(fa, fb)))
    return lines, [("Medians in MiB/s, A against B",
                    ("instrument", "routine or peer", "size", "A", "B", "B/A", "beyond noise"), rows)]


def file_label(index):
    """A short column heading for the index-th file: A, B, C..."""
    return string.ascii_uppercase[index] if index < len(string.ascii_uppercase) else str(index + 1)


def summary_sections(files, results):
    """The table over `files` (their names), each a column under a short label that a line above explains."""
    columns = [file_label(index) for index in range(len(files))]
    lines = [f"{column}: {name}: {machine_line(result)}; {clock_text(result['core_clock'])}"
             for column, name, result in zip(columns, files, results)]
    lines.append("Each cell: Google Benchmark's median at 16 KiB in MiB/s (cycles per 64-bit word)")
    rows = []
    for key in ("routines", "peers"):
        per_file = [{e["name"]: e for e in result[key]} for result in results]
        for name in dict.fromkeys(name for entries in per_file for name in entries):
            row = [name]
            for entries in per_file:
                entry = entries.get(name)
                if not entry:
                    row.append("-")
                elif not entry.get("bench"):
                    row.append("skipped" if entry.get("skipped") else "-")
                else:
                    cell = rate_text(entry["bench"]["median_mib_s"])
                    if entry.get("cycles_per_word") is not None:
                        cell += f" ({entry['cycles_per_word']:.2f})"
                    row.append(cell)
            rows.append(row)
    return lines, [("Medians per file", ("routine or peer", *columns), rows)]


def files_text(lines, found, markdown=False, width=layout.FILE_WIDTH, names=()):
    """The text (or Markdown) of --diff and --summary; the text fits `width`."""
    if markdown:
        text = "\n".join(f"- {markdown_escape(line)}" for line in lines)
        for title, headings, rows in found:
            text += f"\n\n{title}:\n\n" + markdown_table(headings, rows)
        return text + "\n"
    parts = list(lines)
    for title, headings, rows in found:
        parts += ["", f"{title}:", "", *layout.table(headings, rows, width, names)]
    return layout.wrap_text("\n".join(parts), width) + "\n"
