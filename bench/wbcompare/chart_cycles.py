"""The cycles chart: how many core clock cycles a 64-bit word costs each
routine and peer at 16 KiB, against the floors this core allows, and, where
the run measured them, at 1 KiB and 64 B, where a call's fixed cost shows."""
import textwrap

from . import GOOGLE_BENCHMARK
from .chart import (ALARM, GB_PEER, GB_ROUTINE, caption, dot_axes, draw_read_limit, encode, legend_below, marker,
                    read_limit_entry, read_limit_loads, skipped_names, value_columns)
from .chart import title as chart_title
from .report import clock_text, design_text, emulator_of, floor_text
from .words import size_label

# The short sizes marked beside 16 KiB, each with its hollow marker: a 1 KiB
# bitmap and a 64-byte bitset.
SHORT_SIZES = {1024: "^", 64: "v"}

# The short sizes marked beside 16 KiB, each with its hollow marker: a 1 KiB
# bitmap and a 64-byte bitset.
SHORT_SIZES = {1024: "^", 64: "v"}


def rows_cycles(result):
    """Every counting routine and peer with cycles per word, the most first (drawn bottom up)."""
    rows = [(e["name"], e["kind"] == "peer", e["cycles_per_word"]) for e in result["routines"] + result["peers"]
            if e["counts"] and e["cycles_per_word"] is not None]
    return sorted(rows, key=lambda row: -row[2])


def short_cycles(result, names):
    """{size: {name: cycles per word}} at the SHORT_SIZES the run measured."""
    found = {}
    for m in result["measurements"]:
        if m["instrument"] == GOOGLE_BENCHMARK and m["name"] in names and m["size"] in SHORT_SIZES \
                and m.get("cycles_per_word") is not None:
            found.setdefault(m["size"], {})[m["name"]] = m["cycles_per_word"]
    return {size: found[size] for size in SHORT_SIZES if size in found}


def draw_short(ax, rows, short):
    """The hollow markers of the short sizes, one per size in the legend."""
    entries = []
    for size, cycles in short.items():
        handle = None
        for y, (name, is_peer, _) in enumerate(rows):
            if name in cycles:
                style = {**(GB_PEER if is_peer else GB_ROUTINE), "marker": SHORT_SIZES[size],
                         "markerfacecolor": "white", "markersize": 6}
                handle = marker(ax, cycles[name], y, None, style)
        entries.append((handle, f"the same at {size_label(size)}: a call's fixed cost over fewer words"))
    return entries


def draw_floors(ax, result, rows):
    """The floors this core allows: the loads' as a line under every row, each
    hand-written peer's on its own row, each labelled with the core. On a core
    whose figures are unknown there are none, and the note says why."""
    floors = result.get("floors") or {}
    entries = []
    if floors.get("loads"):
        loads = floors["loads"]
        entries.append((ax.axvline(loads["cycles_per_word"], color=ALARM, linestyle=":", linewidth=1.4),
                        f"the loads' floor on {floors['core']}, {loads['text']}: {loads['cycles_per_word']:.4g}; "
                        "no code counts faster"))
    rows_of = {name: y for y, (name, _, _) in enumerate(rows)}
    for floor in floors.get("entries", []):
        if floor["name"] in rows_of:
            mark = ax.plot([floor["cycles_per_word"]], [rows_of[floor["name"]]], linestyle="none", marker="|",
                           markersize=16, markeredgewidth=2.5, color=ALARM)[0]
            entries.append((mark, f"{floor['name']}'s floor on {floors['core']}: {floor['cycles_per_word']:.4g}, "
                                  f"{floor['text']}"))
    return entries


def chart_cycles(pyplot, result):
    rows = rows_cycles(result)
    clock = result["core_clock"]
    short = short_cycles(result, {name for name, *_ in rows})
    at = " and ".join(["16 KiB", *(size_label(size) for size in short)]).replace(" and ", ", ", len(short) - 1)
    heading = f"Core clock cycles per 64-bit word at {at}, Google Benchmark, {design_text(result)}"
    if not rows:  # said in words, so that the file is there and tells why it is empty
        fig, ax = pyplot.subplots(figsize=(11, 2.5))
        ax.axis("off")
        why = clock.get("why_missing") or "no entry was measured with a clock reading"
        ax.text(0.5, 0.5, textwrap.fill(f"No cycles per word: the core clock is unknown ({why}).", 90),
                ha="center", va="center", fontsize=10, transform=ax.transAxes)
        chart_title(ax, f"{heading}\n{caption(result, skipped_names(result))}")
        return encode(pyplot, fig, "weighbits-cycles")
    fig, ax = dot_axes(pyplot, [name for name, *_ in rows], "core clock cycles per 64-bit word (log scale), the "
                       "median over the samples; fewer, to the left, is faster")
    handles = {}
    for y, (_, is_peer, cycles) in enumerate(rows):
        handles.setdefault(is_peer, marker(ax, cycles, y, None, GB_PEER if is_peer else GB_ROUTINE))
    headings = [f"at {size_label(size)}" for size in [16384, *short]] if short else ["cycles\nper word"]
    value_columns(ax, headings, [(y, [f"{cycles:.2f}"] + [f"{short[size][name]:.2f}" if name in short[size] else ""
                                                         for size in short])
                                 for y, (name, _, cycles) in enumerate(rows)])
    entries = [(handles[kind], label) for kind, label in ((False, "Google Benchmark, a routine, at 16 KiB"),
                                                          (True, "Google Benchmark, a peer, at 16 KiB"))
               if kind in handles]
    entries += draw_short(ax, rows, short)
    limit = read_limit_entry(result)
    if limit and limit["cycles_per_word"]:
        entries.append((draw_read_limit(ax, limit["cycles_per_word"], None),
                        f"the read limit, {limit['name']}: {read_limit_loads(result)}, counts nothing; "
                        f"{limit['cycles_per_word']:.2f}"))
    entries += draw_floors(ax, result, rows)
    unknown = (result.get("floors") or {}).get("core") is None
    notes = [clock_text(clock, emulator_of(result)), floor_text(result.get("floors")) if unknown else None]
    legend_below(ax, entries, notes)
    chart_title(ax, f"{heading}, fewest at the top\n{caption(result, skipped_names(result))}")
    return encode(pyplot, fig, "weighbits-cycles")
