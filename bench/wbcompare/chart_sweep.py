"""The sweep chart: what wins at each size, the rate of each line against
buffer size with the data caches marked, and under it the strip of the
fastest at each size."""
import math
import textwrap

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK
from .chart import (ALARM, REFERENCE, caption, contradiction_text, encode, log_ticks, note, read_limit_entry,
                    read_limit_loads, skipped_names)
from .layout import short_name, split_routine
from .report import design_text
from .words import answer_line, size_label

MIN_LABEL_OCTAVES = 1.2  # the narrowest run of the strip that is named, in octaves of size
SIZE_FONT = 8  # points, the size labels under the strip
LABEL_EM = 0.62  # a size label's width per character, in ems of its font: DejaVu Sans's widest digits and units
LABEL_GAP = 4  # points between two size labels on one row
ROW_STEP = 11  # points from one row of size labels to the next
# Sweep lines: routines solid in one set of colours, peers dashed in another,
# neither holding the read limit's grey nor the alarm's red.
ROUTINE_COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#5254a3", "#8ca252"]
PEER_COLOURS = ["#17becf", "#222222", "#bcbd22", "#6b6ecf", "#e7ba52", "#ad494a", "#7b4173", "#637939"]


def series(result, name):
    """Google Benchmark's [(size, median, interval or None)] of one entry, by size."""
    return sorted((m["size"], m["median_mib_s"], m["ci95_mib_s"]) for m in result["measurements"]
                  if m["instrument"] == GOOGLE_BENCHMARK and m["name"] == name)


def sweep_lines(result):
    """(routines, peers) the sweep draws, each fastest at 16 KiB first: each
    kernel's fastest driver, each routine without a kernel, each counting peer."""
    at = DEFAULT_BYTES if DEFAULT_BYTES in result["sizes"] else result["sizes"][-1]
    rate = {e["name"]: dict((size, median) for size, median, _ in series(result, e["name"])).get(at, 0)
            for e in result["routines"] + result["peers"]}
    fastest = {}  # kernel (or the routine's own name) -> its fastest routine
    for r in result["routines"]:
        key = (split_routine(r["name"]) or (None, r["name"]))[1]
        if rate[r["name"]] > rate.get(fastest.get(key), 0):
            fastest[key] = r["name"]
    peers = [p["name"] for p in result["peers"] if p["counts"] and rate[p["name"]]]
    return sorted(fastest.values(), key=rate.get, reverse=True), sorted(peers, key=rate.get, reverse=True)


def cache_marks(result):
    """[(label, bytes)] of the data caches L1d, L2, L3 from Google Benchmark's context."""
    marks = {}
    for cache in result.get("caches") or []:
        if cache.get("type") in ("Data", "Unified") and cache.get("level") not in marks:
            name = "L1d" if cache["level"] == 1 else f"L{cache['level']}"
            shared = f", shared by {cache['num_sharing']} CPUs" if (cache.get("num_sharing") or 1) > 1 else ""
            marks[cache["level"]] = (f"{name} {size_label(cache['size'])}{shared}", cache["size"])
    return [marks[level] for level in sorted(marks)]


def legend_sections(ax, sections):
    """One legend in titled sections, [(title, [(handle, label)])], right of the axes."""
    handles, labels, titles = [], [], []
    for title, entries in sections:
        if entries:
            titles.append(len(labels))
            handles += [ax.plot([], [], linestyle="none")[0]] + [h for h, _ in entries]
            labels += [title] + [label for _, label in entries]
    legend = ax.legend(handles, labels, loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8, frameon=False)
    for index in titles:
        legend.get_texts()[index].set_fontweight("bold")


def draw_line(ax, points, style):
    """One entry's medians against size, its intervals as a band that breaks
    where a size has none; (the line, whether any size had an interval)."""
    sizes = [size for size, _, _ in points]
    line = ax.plot(sizes, [median for _, median, _ in points], markersize=3.5, **style)[0]
    has = [interval is not None for _, _, interval in points]
    ax.fill_between(sizes, [i[0] if i else 0 for _, _, i in points], [i[1] if i else 0 for _, _, i in points],
                    where=has, color=line.get_color(), alpha=0.18, linewidth=0)
    return line, any(has)


def draw_caches(ax, result):
    """A dotted line at each data cache's size within the sweep; the others in words."""
    low, high = result["sizes"][0], result["sizes"][-1]
    beyond = [label for label, size in cache_marks(result) if not low <= size <= high]
    for label, size in cache_marks(result):
        if low <= size <= high:
            ax.axvline(size, color="0.3", linestyle=":", linewidth=1.1)
            ax.text(size, 1.005, label.replace(" ", "\n", 1), transform=ax.get_xaxis_transform(), ha="center",
                    va="bottom", fontsize=7.5)
    return f"Outside the sizes measured: {', '.join(beyond)}." if beyond else None


def winner_runs(rows):
    """Consecutive sizes with the same winner: [(winner, first index, last index)]."""
    runs = []
    for index, row in enumerate(rows):
        if runs and runs[-1][0] == row["winner"]:
            runs[-1][2] = index
        else:
            runs.append([row["winner"], index, index])
    return runs


def draw_winners(ax, result, colours):
    """The strip: one cell per size in the winner's line colour (white when
    the winner has no line), hatched where it is not faster than every other; each
    run of one winner named once, where it is wide enough for its name."""
    sizes = result["sizes"]
    middles = [(a * b) ** 0.5 for a, b in zip(sizes, sizes[1:])]  # cell edges, halfway on the log axis
    edges = [sizes[0] ** 2 / middles[0], *middles, sizes[-1] ** 2 / middles[-1]]
    rows = [row for row in result["answer"] if row["size"] in sizes]
    for row in rows:
        index = sizes.index(row["size"])
        ax.axvspan(edges[index], edges[index + 1], facecolor=colours.get(row["winner"], "#ffffff"),
                   edgecolor="white", linewidth=1.5,
                   hatch="///" if row["runner_up"] and not row["beyond_noise"] else None)  # equivalent or undecided
    for winner, first, last in winner_runs(rows):
        low, high = edges[sizes.index(rows[first]["size"])], edges[sizes.index(rows[last]["size"]) + 1]
        if math.log2(high / low) < MIN_LABEL_OCTAVES:
            continue  # too narrow to name: its colour matches the winner's line
        ax.text((low * high) ** 0.5, 0.5, textwrap.fill(short_name(winner), 11),
                ha="center", va="center", fontsize=7,  # black on white, readable on any cell
                bbox={"facecolor": "white", "edgecolor": "none", "pad": 1.2, "alpha": 0.85})
    ax.set_xlim(edges[0], edges[-1])
    ax.set_yticks([])
    ax.set_ylabel("fastest", rotation=0, ha="right", va="center", fontsize=9, labelpad=8)


def sweep_references(pyplot, ax, result, banded):
    """The read limit's line, the contradictions ringed, the keys to bands and strip."""
    references = []
    limit = read_limit_entry(result)
    if limit and series(result, limit["name"]):
        line, _ = draw_line(ax, series(result, limit["name"]), {"color": REFERENCE, "linewidth": 2.2})
        references.append((line, f"the read limit ({limit['name']}):\n{read_limit_loads(result)}, counts nothing"))
    bad = [c for c in result.get("contradictions", [])
           if c["size"] in result["sizes"] and c.get("within_noise") is False]  # a tie is no contradiction
    if bad:
        references.append((ax.plot([c["size"] for c in bad], [c["median"] for c in bad], linestyle="none",
                                   marker="o", markersize=11, markerfacecolor="none", markeredgecolor=ALARM,
                                   markeredgewidth=1.8)[0], "above the read limit: a contradiction, named below"))
    references.append((pyplot.Rectangle((0, 0), 1, 1, facecolor="0.5", alpha=0.25),
                       "band: the 95% interval of the median" if banded else
                       f"no bands: fewer than {result['bounds']['min_batches']} batches at every size"))
    references.append((pyplot.Rectangle((0, 0), 1, 1, facecolor="0.55", edgecolor="white", hatch="///"),
                       "strip: the fastest at each size;\nhatched where another is within the margin or undecided"))
    return references


def label_rows(sizes, texts, points_per_octave):
    """The row of each size's label under the strip, from 0: the first row
    where it clears the labels already there, so that sizes closer than
    their labels are wide (64 B, 100 B, 128 B) take a second row."""
    ends, rows = [], []  # the right end of each row's last label, in points from the first size
    for size, text in zip(sizes, texts):
        centre = math.log2(size / sizes[0]) * points_per_octave
        half = LABEL_EM * SIZE_FONT * len(text) / 2
        row = next((r for r, end in enumerate(ends) if end + LABEL_GAP <= centre - half), len(ends))
        if row == len(ends):
            ends.append(0)
        ends[row] = centre + half
        rows.append(row)
    return rows


def sweep_axes(pyplot, ax, strip, sizes):
    """Log axes for the rates; the strip under them holds the size labels, on
    as many rows as they need. The rows, which take room under the strip."""
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    log_ticks(pyplot, ax.yaxis)
    ax.tick_params(axis="x", labelbottom=False)
    ax.tick_params(axis="y", labelsize=8)
    ax.grid(which="major", alpha=0.4)
    ax.grid(axis="y", which="minor", alpha=0.12)
    ax.set_ylabel("MiB/s (log scale), Google Benchmark's median")
    strip.set_xticks(sizes)
    texts = [size_label(size) for size in sizes]
    strip.set_xticklabels(texts, fontsize=SIZE_FONT)
    low, high = strip.get_xlim()
    width = strip.get_window_extent().width * 72 / strip.figure.dpi  # points
    rows = label_rows(sizes, texts, width / math.log2(high / low)) if high > low else [0] * len(sizes)
    for tick, row in zip(strip.xaxis.get_major_ticks(), rows):
        tick.set_pad(tick.get_pad() + ROW_STEP * row)
    strip.minorticks_off()
    strip.set_xlabel("buffer size (log scale)")
    return max(rows, default=0) + 1


def chart_sweep(pyplot, result):
    fig = pyplot.figure(figsize=(12, 7.5))
    grid = fig.add_gridspec(2, 1, height_ratios=[12, 1], hspace=0.06)
    ax = fig.add_subplot(grid[0])
    strip = fig.add_subplot(grid[1], sharex=ax)
    routines, peers = sweep_lines(result)
    colours = {name: ROUTINE_COLOURS[index % len(ROUTINE_COLOURS)] for index, name in enumerate(routines)}
    colours.update((name, PEER_COLOURS[index % len(PEER_COLOURS)]) for index, name in enumerate(peers))
    drawn = {name: draw_line(ax, series(result, name), {"color": colours[name], "linewidth": 1.4,
                                                        "linestyle": "--" if name in peers else "-",
                                                        "marker": "s" if name in peers else "o"})
             for name in routines + peers}
    references = sweep_references(pyplot, ax, result, any(banded for _, banded in drawn.values()))
    caches_note = draw_caches(ax, result)
    legend_sections(ax, [("routines: each kernel's fastest driver at 16 KiB",
                          [(drawn[name][0], name) for name in routines]),
                         ("peers (Google Benchmark only)", [(drawn[name][0], name) for name in peers]),
                         ("references", references)])
    draw_winners(strip, result, colours)
    label_rows_used = sweep_axes(pyplot, ax, strip, result["sizes"])
    note(strip, [answer_line(result), contradiction_text(result, result["sizes"]), caches_note],
         34 + ROW_STEP * (label_rows_used - 1))
    ax.set_title(f"Rate against buffer size, Google Benchmark, {design_text(result)}\n"
                 f"{caption(result, skipped_names(result))}", fontsize=10, pad=26)
    return encode(pyplot, fig, "weighbits-sweep")
