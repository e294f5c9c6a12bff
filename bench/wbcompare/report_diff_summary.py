"""The tables of --diff and --summary over saved --json files, and their
text or Markdown. Pure: each function builds strings from data."""
import string

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK, WEIGHBITS, counted, layout, report_correctness, stats
from .correctness_file import is_correctness
from .report import clock_text, design_text, emulator_of, machine_line
from .answer import median_of
from .words import rate_text, size_label, span_text
from .report_text import markdown_escape, markdown_table

INSTRUMENT_TITLES = {WEIGHBITS: "weighbits", GOOGLE_BENCHMARK: "Google Benchmark"}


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


def file_line(result):
    """The machine line of a file; for one measured under an emulator, the
    emulator in place of a CPU, and what its rates are."""
    emulator = result.get("emulator")
    if is_correctness(result):
        return report_correctness.file_line(result)
    if not emulator:
        return machine_line(result)
    return (f"measured under the emulator {emulator}: its rates are the emulator's, not a CPU's; "
            f"{result['compiler']}; {result.get('banner', '')}; {design_text(result)}; {result['date'][:10]}")


def diff_sections(path_a, a, path_b, b, counts=None):
    """The lines and the table of --diff: the sizes both files hold, and
    how many rows the sizes only one of them holds would have had. Where a
    file is an emulator's, its counts alone (`counts`, each file's
    correctness_file.bench_counts) are set beside the other's."""
    lines = [f"A: {path_a}: {file_line(a)}", f"B: {path_b}: {file_line(b)}"]
    emulated = [label for label, result in (("A", a), ("B", b)) if result.get("emulator")]
    if emulated:
        return report_correctness.diff_sections(lines, "A", counts[0], "B", counts[1], emulated)
    lines.append("beyond noise: a two-sided Mann-Whitney U test on the samples at p < 0.05; "
                 "n/a where a file has fewer than 6 samples (files from before samples have none)")
    figures_a, figures_b = figures_of(a), figures_of(b)
    held = [{key[2] for key in figures} for figures in (figures_a, figures_b)]
    shared = held[0] & held[1]
    keys = list(dict.fromkeys([*figures_a, *figures_b]))
    for label, figures, own in (("A", figures_a, held[0]), ("B", figures_b, held[1])):
        alone = sorted(own - shared)
        if alone:
            rows = sum(1 for key in figures if key[2] in alone)
            lines.append(f"left out {counted(rows, 'row')} at the {counted(len(alone), 'size')} only {label} holds "
                         f"({span_text(alone)}): only the sizes both files hold are set side by side")
    if not shared:
        lines.append("the two files hold no size in common: there is nothing to set side by side")
        return lines, []
    rows = []
    for key in (key for key in keys if key[2] in shared):
        fa, fb = figures_a.get(key), figures_b.get(key)
        ma, mb = median_of(fa), median_of(fb)
        ratio = f"{mb / ma:.3f}" if ma and mb else "-"
        rows.append((INSTRUMENT_TITLES.get(key[0], key[0]), key[1], size_label(key[2]), rate_text(ma),
                     rate_text(mb), ratio, difference(fa, fb)))
    if any(row[3] == "-" or row[4] == "-" for row in rows):
        lines.append("\"-\" under A or B: that file holds no figure of the entry at that size")
    return lines, [("Medians in MiB/s, A against B",
                    ("instrument", "routine or peer", "size", "A", "B", "B/A", "beyond noise"), rows)]


def file_label(index):
    """A short column heading for the index-th file: A, B, C..."""
    return string.ascii_uppercase[index] if index < len(string.ascii_uppercase) else str(index + 1)


# The cells of --summary that hold no rate, and what each means.
ABSENT, SKIPPED, UNTIMED = "not in file", "skipped", "-"
CELL_MEANINGS = {ABSENT: "the file has no such entry (it predates it, or its build had none)",
                 SKIPPED: "the file's CPU lacks what the entry needs",
                 UNTIMED: "the file holds the entry but no rate of Google Benchmark's"}


def summary_cell(entry):
    if not entry:
        return ABSENT
    if not entry.get("bench"):
        return SKIPPED if entry.get("skipped") else UNTIMED
    cell = rate_text(entry["bench"]["median_mib_s"])
    if entry.get("cycles_per_word") is not None:
        cell += f" ({entry['cycles_per_word']:.2f})"
    return cell


def summary_sections(files, results):
    """The table over `files` (their names), each a column under a short
    label that a line above explains; a legend for the cells without a rate."""
    labels = [file_label(index) for index in range(len(files))]
    lines = [f"{label}: {name}: " + (report_correctness.summary_line(result) if result.get("emulator") else
                                     f"{file_line(result)}; {clock_text(result['core_clock'], emulator_of(result))}")
             for label, name, result in zip(labels, files, results)]
    # An emulator's file has no column: its rates are no CPU's.
    columns, results = zip(*[(label, result) for label, result in zip(labels, results) if not result.get("emulator")]
                           or [((), ())])
    if not results or not columns[0]:
        return lines + ["no file here holds a CPU's rates, so there is no table"], []
    lines.append("Each cell: Google Benchmark's median at 16 KiB in MiB/s (cycles per 64-bit word)")
    rows = []
    for key in ("routines", "peers"):
        per_file = [{e["name"]: e for e in result[key]} for result in results]
        for name in dict.fromkeys(name for entries in per_file for name in entries):
            rows.append([name, *(summary_cell(entries.get(name)) for entries in per_file)])
    marks = [mark for mark in CELL_MEANINGS if any(mark in row[1:] for row in rows)]
    if marks:
        lines.append("; ".join(f"{mark}: {CELL_MEANINGS[mark]}" for mark in marks))
    return lines, [("Medians per file", ("routine or peer", *columns), rows)]


def names_kept(markdown):
    """Where the names a too wide table shortens are whole: --diff and
    --summary write no JSON or CSV, only the Markdown when asked."""
    return "the Markdown keeps them whole" if markdown else "--markdown FILE keeps them whole"


def files_text(lines, found, markdown=False, width=layout.FILE_WIDTH, names=(), kept=None):
    """The text (or Markdown) of --diff and --summary; the text fits `width`."""
    if markdown:
        text = "\n".join(f"- {markdown_escape(line)}" for line in lines)
        for title, headings, rows in found:
            text += f"\n\n{title}:\n\n" + markdown_table(headings, rows)
        return text + "\n"
    parts = list(lines)
    for title, headings, rows in found:
        parts += ["", f"{title}:", "", *layout.table(headings, rows, width, names, kept or names_kept(False))]
    return layout.wrap_text("\n".join(parts), width) + "\n"
