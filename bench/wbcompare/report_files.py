"""The tables of --diff and --summary over saved --json files, and their
text or Markdown. Pure: each function builds strings from data."""
import string

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK, WEIGHBITS, layout, stats
from .answer import size_label
from .report import clock_text, machine_line, median_of, rate_text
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
