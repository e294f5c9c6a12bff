"""One run's measurements as CSV: a row per instrument, entry and size."""
import csv
import io

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK
from .words import relative_text

CSV_COLUMNS = ("instrument", "name", "size", "median_mib_s", "ci95_low", "ci95_high", "samples", "level",
               "placement")


def placement_cell(m, placed):
    """A routine's placement range on Google Benchmark's 16 KiB row, as in the table; empty elsewhere."""
    if m["instrument"] != GOOGLE_BENCHMARK or m["size"] != DEFAULT_BYTES or m["name"] not in placed:
        return ""
    return relative_text(placed[m["name"]], m)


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
