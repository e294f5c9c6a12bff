"""Placements: each routine timed by Google Benchmark at further copies of
its machine code, linked at other addresses (weighbits_bench --placements).
The same code runs at different rates where it lies, as branch predictors
and instruction fetch are indexed by address; the range over the copies is
how far a rate moves for that reason alone. Pure: figures in, ranges, bands
and words out."""
import re

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK

MARK = "@placement"  # "<routine>@placement<N>", as weighbits_bench names a copy
WIDE = 0.10  # a range whose highest median lies further above its lowest is called wide
NAME = re.compile(r"^(.+)" + re.escape(MARK) + r"([0-9]+)$")
ERE_SPECIAL = re.compile(r"([\\.\[\]()*+?{}|^$])")  # Google Benchmark's filter is a POSIX extended expression


def split(name):
    """'R@placement3' -> ('R', 3); any other name -> (name, None)."""
    match = NAME.match(name)
    return (match.group(1), int(match.group(2))) if match else (name, None)


def bench_filter(names):
    """The filter that selects these routines and their placements, and
    nothing else: the placement run times each routine's own code too, so
    that every median of its range comes from samples of one kind."""
    routines = sorted({split(name)[0] for name in names})
    return ("^(" + "|".join(ERE_SPECIAL.sub(r"\\\1", name) for name in routines) + ")(" + re.escape(MARK)
            + "[0-9]+)?$")


def own(name):
    """A routine's own code as the placement run times it: copy 0."""
    return name if split(name)[1] is not None else f"{name}{MARK}0"


def take(figures, skips):
    """Removes the placements from Google Benchmark's figures and skips, where
    they would count as entries of their own; {routine: {copy: figure}} at
    16 KiB, the size they are timed at."""
    found = {}
    for key in [key for key in figures if split(key[1])[1] is not None]:
        instrument, name, size = key
        routine, copy = split(name)
        fig = figures.pop(key)
        if instrument == GOOGLE_BENCHMARK and size == DEFAULT_BYTES and fig:
            found.setdefault(routine, {})[copy] = fig
    for name in [name for name in skips if split(name)[1] is not None]:
        del skips[name]
    return found


def placement_range(copies):
    """{"medians_mib_s", "low", "high"}: the routine's own code first (copy
    0), then each further copy in order; None without both."""
    if not copies or 0 not in copies or len(copies) < 2:
        return None
    medians = [copies[copy]["median_mib_s"] for copy in sorted(copies)]
    return {"medians_mib_s": medians, "low": min(medians), "high": max(medians)}


def spread(placement):
    """Highest over lowest median: 1.35 for a range 35% wide."""
    return placement["high"] / placement["low"]


def relative(placement):
    """(lowest, highest) as fractions of the routine's own code in the same
    run (copy 0): its own code reads 1.00, whatever the run's timing does
    to every copy alike."""
    own = placement["medians_mib_s"][0]
    return placement["low"] / own, placement["high"] / own


def scaled(placement, bench):
    """(lowest, highest) MiB/s in the terms of Google Benchmark's median,
    which the copies' own run does not time alike: shorter repetitions among
    other entries. Each copy keeps its rate relative to the routine's own
    code, and the own code stands at that median."""
    low, high = relative(placement)
    return low * bench["median_mib_s"], high * bench["median_mib_s"]


def band(bench, placement, bounds):
    """(low, high) MiB/s within which weighbits' median is ok: the ratio
    bounds around Google Benchmark's median, widened to the placement range."""
    low, high = bounds
    if placement is None:
        return low * bench["median_mib_s"], high * bench["median_mib_s"]
    lowest, highest = scaled(placement, bench)
    return low * lowest, high * highest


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


def note_answer(rows, routines):
    """At 16 KiB, where the winner is a routine whose placement spread
    exceeds its lead, the row says so: another build may place it elsewhere."""
    placed = {r["name"]: r.get("placement") for r in routines}
    for row in rows:
        placement = placed.get(row["winner"]) if row["size"] == DEFAULT_BYTES else None
        row["placement_spread"] = spread(placement) if placement else None
        row["lead_within_placements"] = bool(placement and row["lead"] and row["lead"] < spread(placement))
    return rows


def lead_text(row):
    """The lead, and the winner's placement spread where that is larger."""
    text = "-" if row["lead"] is None else f"{row['lead']:.3f}"
    if row.get("lead_within_placements"):
        text += f" (its placements span {row['placement_spread']:.2f}: another build may place it elsewhere)"
    return text


def verdict_why(word, placement, within_bounds, bench):
    """What a verdict says of the placements: where weighbits' rate lies
    against their range, and how wide a wide one is."""
    if placement is None:
        return ""
    if word == "disagrees":
        return f"outside its placement range {range_text(placement, bench)}{width_text(placement)}"
    if not within_bounds:
        return f"within its placement range {range_text(placement, bench)}{width_text(placement)}"
    wide = width_text(placement)
    return f"its placements span {range_text(placement, bench)}{wide}" if wide else ""
