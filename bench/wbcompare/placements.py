"""Placements: each routine timed by Google Benchmark at further copies of
its machine code, linked at other addresses (weighbits_bench --placements).
The same code runs at different rates where it lies, as branch predictors
and instruction fetch are indexed by address; the range over the copies is
how far a rate moves for that reason alone. Each copy is timed in the same
batches as the routine's own code, and its rate is a ratio to it there
(decide.placement_tests). Pure: figures in, ranges out."""
import re

from . import DEFAULT_BYTES

MARK = "@placement"  # "<routine>@placement<N>", as weighbits_bench names a copy
WIDE = 0.10  # a range whose highest ratio lies further above its lowest is called wide
NAME = re.compile(r"^(.+)" + re.escape(MARK) + r"([0-9]+)$")


def split(name):
    """'R@placement3' -> ('R', 3); any other name -> (name, None)."""
    match = NAME.match(name)
    return (match.group(1), int(match.group(2))) if match else (name, None)


def take(figures):
    """Removes the placements from the figures, where they would count as
    entries of their own; {routine: {copy's name: figure}} at 16 KiB, the
    size they are timed at."""
    found = {}
    for key in [key for key in figures if split(key[1])[1] is not None]:
        _, name, size = key
        fig = figures.pop(key)
        if size == DEFAULT_BYTES and fig:
            found.setdefault(split(name)[0], {})[name] = fig
    return found


def placement_range(own, copies, ratios):
    """{"medians_mib_s", "low", "high", "ratios"}: the medians of the
    routine's own code (`own`, its figure) and of each further copy in order,
    their lowest and highest, and each copy's ratio to the own code
    (decide.placement_tests); None without the own code and a copy."""
    if not own or not copies:
        return None
    medians = [own["median_mib_s"]] + [copies[name]["median_mib_s"] for name in sorted(copies, key=copy_number)]
    return {"medians_mib_s": medians, "low": min(medians), "high": max(medians), "ratios": list(ratios)}


def copy_number(name):
    return split(name)[1]


def relative(placement):
    """(lowest, highest) as fractions of the routine's own code, which reads
    1.00: the copies' ratios to it in the batches that timed both, or, in a
    file from before them, their medians over its median."""
    ratios = [r["ratio"] for r in placement.get("ratios") or []]
    if not ratios:
        own = placement["medians_mib_s"][0]
        return placement["low"] / own, placement["high"] / own
    return min([1.0, *ratios]), max([1.0, *ratios])


def spread(placement):
    """Highest over lowest: 1.35 for a range 35% wide."""
    low, high = relative(placement)
    return high / low


def scaled(placement, bench):
    """(lowest, highest) MiB/s in the terms of Google Benchmark's median:
    each copy keeps its ratio to the routine's own code, and the own code
    stands at that median."""
    low, high = relative(placement)
    return low * bench["median_mib_s"], high * bench["median_mib_s"]


def note_answer(rows, routines):
    """At 16 KiB, where the winner is a routine whose placement spread
    exceeds its lead, the row says so: another build may place it elsewhere."""
    placed = {r["name"]: r.get("placement") for r in routines}
    for row in rows:
        placement = placed.get(row["winner"]) if row["size"] == DEFAULT_BYTES else None
        row["placement_spread"] = spread(placement) if placement else None
        row["lead_within_placements"] = bool(placement and row["lead"] and row["lead"] < spread(placement))
    return rows
