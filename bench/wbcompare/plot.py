"""The charts, drawn into memory: {file name: bytes}, PNG and SVG of each, so
that cli writes them with the other files, whole or not at all. Each answers
one question: what counts 16 KiB fastest, what wins at each size, how many
cycles a word costs. References (read limit, caches, floors) are lines, not
rows, and what the marks cannot show is said in words on the chart."""
import io
import math
import textwrap

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK
from .answer import size_label
from .layout import short_name, split_routine
from .report import clock_text, cpu_description, floor_text, rounds_text

MIN_LABEL_OCTAVES = 1.2  # the narrowest run of the strip that is named, in octaves of size
SVG_TEXT = {"svg.fonttype": "none"}  # text stays text: searchable, and read by screen readers
NOTE_WIDTH = 130  # characters per line of a note under a chart, about the width of its axes
LEGEND_DROP, LEGEND_ROW = 40, 16  # points: a legend under the x label, and one row of it

WEIGHBITS = {"marker": "o", "color": "#1f77b4", "markerfacecolor": "white", "markersize": 6}
GB_ROUTINE = {"marker": "D", "color": "#ff7f0e", "markersize": 5}
GB_PEER = {"marker": "s", "color": "#2ca02c", "markersize": 5}
REFERENCE = "0.45"  # the read limit's grey
ALARM = "#d62728"  # contradictions, the floors and the verdicts that are not ok
PLACEMENT = "#9467bd"  # a routine's placement range
FLAGGED_VERDICTS = ("disagrees", "unsteady")
FLAGGED_NOTE = ("In red, a routine whose verdict is not ok: the two instruments disagree, or this run cannot tell "
                "them apart from noise (unsteady); the text report says why.")
# Sweep lines: routines solid in one set of colours, peers dashed in another,
# neither holding the read limit's grey nor the alarm's red.
ROUTINE_COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#5254a3", "#8ca252"]
PEER_COLOURS = ["#17becf", "#222222", "#bcbd22", "#6b6ecf", "#e7ba52", "#ad494a", "#7b4173"]


def load_pyplot():
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        return None
    return pyplot


def caption(result, skipped=()):
    text = f"{cpu_description(result['cpu'])}, {result['compiler']}, {result['date'][:10]}"
    if skipped:
        text += "\nnot shown, skipped on this CPU: " + ", ".join(skipped)
    return text


def encode(pyplot, fig, stem):
    files = {}
    with pyplot.rc_context(SVG_TEXT):
        for ext, metadata in (("png", {"Software": None}), ("svg", {"Date": None})):
            buffer = io.BytesIO()
            fig.savefig(buffer, format=ext, dpi=110, metadata=metadata, bbox_inches="tight")
            files[f"{stem}.{ext}"] = buffer.getvalue()
    pyplot.close(fig)
    return files


def number_text(value):
    """30 000 and 33 000, not 3e4: thin spaces group the thousands."""
    return f"{value:,.0f}".replace(",", "\u2009") if value >= 1000 else f"{value:.3g}"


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


def contradiction_text(result, sizes):
    """Each counting entry above the read limit at one of `sizes`, in words."""
    found = [c for c in result.get("contradictions", []) if c["size"] in sizes]
    if not found:
        return None
    cases = "; ".join(f"{c['name']} at {size_label(c['size'])} ({number_text(c['median'])} MiB/s against "
                      f"{number_text(c['read_limit'])}{', a tie within noise' if c.get('within_noise') else ''})"
                      for c in found)
    return (f"Contradiction: faster than the read limit, which no count can beat: {cases}. "
            "The host's noise, or the reference's own fixed cost on a short buffer.")


def weighbits_label(result, figures):
    """The legend line of weighbits' markers, saying why they have no whiskers."""
    if figures and all(f["ci95_mib_s"] is None for f in figures):
        most = max(f["samples"] for f in figures)
        return (f"weighbits: median of {most} sample{'s' if most > 1 else ''} (one a round), too few for a "
                f"95% interval (it needs {result['bounds']['min_samples']})")
    return "weighbits: median, whiskers its 95% interval where it has one"


# Over more decades than this, the labels at 2 and 3 of a decade would touch.
CROWDED_DECADES = 3


def log_ticks(pyplot, axis):
    """Labels at 1, 2, 3 and 5 of each decade, a grid line at every integer
    multiple: 30 000 and 33 000 lie apart by a third of a grid step. Where the
    axis spans more than CROWDED_DECADES, as drawn, the 3s go unlabelled."""
    def label(value, _):
        low, high = sorted(axis.get_view_interval())
        crowded = low > 0 and math.log10(high / low) > CROWDED_DECADES
        leading = round(value / 10 ** math.floor(math.log10(value)))
        return "" if crowded and leading == 3 else number_text(value)
    axis.set_major_locator(pyplot.LogLocator(base=10, subs=(1, 2, 3, 5)))
    axis.set_major_formatter(pyplot.FuncFormatter(label))
    axis.set_minor_locator(pyplot.LogLocator(base=10, subs=range(1, 10), numticks=100))
    axis.set_minor_formatter(pyplot.NullFormatter())


def marker(ax, value, y, interval, style):
    """One median with its interval as whiskers, when it has one; the handle for a legend."""
    xerr = [[value - interval[0]], [interval[1] - value]] if interval else None
    return ax.errorbar([value], [y], xerr=xerr, linestyle="none", capsize=3, elinewidth=1.2, **style)


def note(ax, lines, offset):
    """Words `offset` points under the axes: what the marks cannot say. Names
    stay whole (no break at their hyphens), so that a search finds them."""
    text = "\n".join(textwrap.fill(line, NOTE_WIDTH, break_on_hyphens=False) for line in lines if line)
    if text:
        ax.annotate(text, (0, 0), xycoords="axes fraction", xytext=(0, -offset), textcoords="offset points",
                    va="top", ha="left", fontsize=8)


def dot_axes(pyplot, labels, xlabel):
    """A horizontal dot plot, one row per label from the bottom up, log x."""
    fig, ax = pyplot.subplots(figsize=(11, 0.3 * len(labels) + 2.2))
    ax.set_yticks(range(len(labels)))
    ax.set_yticklabels(labels, fontsize=9)
    ax.set_ylim(-0.7, len(labels) - 0.3)
    ax.set_xscale("log")
    log_ticks(pyplot, ax.xaxis)
    ax.tick_params(axis="x", labelsize=8)
    ax.grid(axis="x", which="major", alpha=0.45)
    ax.grid(axis="x", which="minor", alpha=0.15)
    ax.set_xlabel(xlabel)
    return fig, ax


def value_columns(ax, headings, rows):
    """The figures in numbers, right-aligned columns right of the axes where
    they cover nothing; `rows` is [(y, [text per heading])]."""
    for column, heading in enumerate(headings):
        x = 1.075 + 0.085 * column
        ax.text(x, 1.0, heading, transform=ax.transAxes, fontsize=8, va="bottom", ha="right", weight="bold")
        for y, texts in rows:
            ax.text(x, y, texts[column], transform=ax.get_yaxis_transform(), fontsize=8, va="center", ha="right")


def legend_below(ax, entries, notes):
    """The legend, [(handle, label)], in two columns under the x label; the notes under it."""
    from matplotlib.transforms import offset_copy
    below = offset_copy(ax.transAxes, fig=ax.figure, y=-LEGEND_DROP, units="points")
    ax.legend([h for h, _ in entries], [label for _, label in entries], loc="upper center",
              bbox_to_anchor=(0.5, 0), bbox_transform=below, ncol=2, fontsize=8, frameon=False)
    note(ax, notes, LEGEND_DROP + LEGEND_ROW * ((len(entries) + 1) // 2) + 8)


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


def read_limit_entry(result):
    return next((p for p in result["peers"] if p["name"] == result.get("read_limit")), None)


def read_limit_loads(result):
    """How the read limit loads: in vectors of the width the bench chose, where it says."""
    width = result.get("read_limit_vector_bytes")
    return f"loads the buffer in {width}-byte vectors" if width else "loads the buffer"


def draw_read_limit(ax, value, interval):
    """The read limit once, as a reference line with its interval as a band."""
    if interval:
        ax.axvspan(interval[0], interval[1], color=REFERENCE, alpha=0.15, linewidth=0)
    return ax.axvline(value, color=REFERENCE, linestyle="--", linewidth=1.4)


def rows_16k(result):
    """Counting routines and peers at 16 KiB, slowest first (drawn bottom up)."""
    rows = [(r["name"], False, r["program"], r["bench"]) for r in result["routines"] if r["program"] or r["bench"]]
    rows += [(p["name"], True, None, p["bench"]) for p in result["peers"] if p["counts"] and p["bench"]]
    return sorted(rows, key=lambda row: (row[3] or row[2])["median_mib_s"])


def flagged(result):
    """{name: verdict} of the routines whose verdict is unsteady or disagrees."""
    return {r["name"]: r["verdict"] for r in result["routines"] if r["verdict"] in FLAGGED_VERDICTS}


def draw_placements(ax, result, rows):
    """Each routine's placement range, a bar under its Google Benchmark
    marker; weighbits' marker of a routine that disagrees, outside the band
    of that range, ringed in red (one without placements is marked by its
    red name alone). Legend entries for what was drawn."""
    routines = {r["name"]: r for r in result["routines"]}
    bar = ring = None
    for y, (name, is_peer, program, _) in enumerate(rows):
        routine = routines.get(name) if not is_peer else None
        placement = routine and routine.get("placement")
        if placement:
            bar = ax.hlines(y - 0.34, placement["low"], placement["high"], color=PLACEMENT, linewidth=3.5)
        if placement and routine["verdict"] == "disagrees" and program:
            ring = ax.plot([program["median_mib_s"]], [y + 0.15], linestyle="none", marker="o", markersize=12,
                           markerfacecolor="none", markeredgecolor=ALARM, markeredgewidth=1.8)[0]
    entries = []
    if bar:
        entries.append((bar, "Google Benchmark at every placement of a routine (its code at other addresses): "
                             "lowest..highest median"))
    if ring:
        entries.append((ring, "disagrees: weighbits outside 0.90 x the lowest .. 1.10 x the highest of that range"))
    return entries


def chart_16k(pyplot, result):
    rows = rows_16k(result)
    marked = flagged(result)
    fig, ax = dot_axes(pyplot, [f"{name} ({marked[name]})" if name in marked else name for name, *_ in rows],
                       "MiB/s at 16 KiB (log scale), the median of the samples")
    for label, (name, *_) in zip(ax.get_yticklabels(), rows):
        if name in marked:
            label.set_color(ALARM)
    handles, values = {}, []  # the first marker of each kind, for the legend
    for y, (name, is_peer, program, bench) in enumerate(rows):
        if bench:  # a routine's two markers sit apart, so that agreeing ones both stay visible
            handles.setdefault("peer" if is_peer else "routine", marker(
                ax, bench["median_mib_s"], y - 0.15 * (not is_peer), bench["ci95_mib_s"],
                GB_PEER if is_peer else GB_ROUTINE))
        if program:
            handles.setdefault("weighbits", marker(ax, program["median_mib_s"], y + 0.15, program["ci95_mib_s"],
                                                   WEIGHBITS))
        values.append((y, [number_text(f["median_mib_s"]) if f else "-" for f in (bench, program)]))
    value_columns(ax, ["Google\nBenchmark", "weighbits"], values)
    labels = {"routine": "Google Benchmark, a routine: median, whiskers its 95% interval",
              "peer": "Google Benchmark, a peer: median, whiskers its 95% interval",
              "weighbits": weighbits_label(result, [row[2] for row in rows if row[2]])}
    entries = [(handles[kind], label) for kind, label in labels.items() if kind in handles]
    entries += draw_placements(ax, result, rows)
    limit = read_limit_entry(result)
    if limit and limit["bench"]:
        figure = limit["bench"]
        entries.append((draw_read_limit(ax, figure["median_mib_s"], figure["ci95_mib_s"]),
                        f"the read limit, {limit['name']}: {read_limit_loads(result)}, counts nothing; "
                        f"{number_text(figure['median_mib_s'])} MiB/s"))
    legend_below(ax, entries, [FLAGGED_NOTE if marked else None, contradiction_text(result, [DEFAULT_BYTES])])
    shown = {name for name, *_ in rows} | {result.get("read_limit")}
    skipped = [name for name in result.get("skipped", {}) if name not in shown]
    ax.set_title(f"Which code counts 16 KiB fastest: both instruments, {rounds_text(result['rounds'])}, "
                 f"fastest at the top\n{caption(result, skipped)}", fontsize=10)
    return encode(pyplot, fig, "weighbits-16kib")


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
    the winner has no line), hatched where its lead is not beyond noise; each
    run of one winner named once, where it is wide enough for its name."""
    sizes = result["sizes"]
    middles = [(a * b) ** 0.5 for a, b in zip(sizes, sizes[1:])]  # cell edges, halfway on the log axis
    edges = [sizes[0] ** 2 / middles[0], *middles, sizes[-1] ** 2 / middles[-1]]
    rows = [row for row in result["answer"] if row["size"] in sizes]
    for row in rows:
        index = sizes.index(row["size"])
        ax.axvspan(edges[index], edges[index + 1], facecolor=colours.get(row["winner"], "#ffffff"),
                   edgecolor="white", linewidth=1.5,
                   hatch="///" if row["runner_up"] and not row["beyond_noise"] else None)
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
    bad = [c for c in result.get("contradictions", []) if c["size"] in result["sizes"]]
    if bad:
        references.append((ax.plot([c["size"] for c in bad], [c["median"] for c in bad], linestyle="none",
                                   marker="o", markersize=11, markerfacecolor="none", markeredgecolor=ALARM,
                                   markeredgewidth=1.8)[0], "above the read limit: a contradiction, named below"))
    references.append((pyplot.Rectangle((0, 0), 1, 1, facecolor="0.5", alpha=0.25),
                       "band: the 95% interval of the median" if banded else
                       f"no bands: fewer than {result['bounds']['min_samples']} samples at every size"))
    references.append((pyplot.Rectangle((0, 0), 1, 1, facecolor="0.55", edgecolor="white", hatch="///"),
                       "strip: the fastest at each size;\nhatched where its lead is not beyond noise"))
    return references


def sweep_axes(pyplot, ax, strip, sizes):
    """Log axes for the rates; the strip under them holds the size labels.
    Whether they are slanted, which takes more room under the strip."""
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    log_ticks(pyplot, ax.yaxis)
    ax.tick_params(axis="x", labelbottom=False)
    ax.tick_params(axis="y", labelsize=8)
    ax.grid(which="major", alpha=0.4)
    ax.grid(axis="y", which="minor", alpha=0.12)
    ax.set_ylabel("MiB/s (log scale), Google Benchmark's median")
    strip.set_xticks(sizes)
    # Sizes closer than an octave (a --size beside a swept one) get slanted labels, which do not collide.
    crowded = any(b / a < 2 for a, b in zip(sizes, sizes[1:]))
    strip.set_xticklabels([size_label(size) for size in sizes], fontsize=8, rotation=30 if crowded else 0,
                          ha="right" if crowded else "center")
    strip.minorticks_off()
    strip.set_xlabel("buffer size (log scale)")
    return crowded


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
    slanted = sweep_axes(pyplot, ax, strip, result["sizes"])
    draw_winners(strip, result, colours)
    note(strip, [result.get("answer_summary"), contradiction_text(result, result["sizes"]), caches_note],
         48 if slanted else 34)
    ax.set_title(f"Rate against buffer size, Google Benchmark, {rounds_text(result['rounds'])}\n"
                 f"{caption(result)}", fontsize=10, pad=26)
    return encode(pyplot, fig, "weighbits-sweep")


def rows_cycles(result):
    """Every counting routine and peer with cycles per word, the most first (drawn bottom up)."""
    rows = [(e["name"], e["kind"] == "peer", e["cycles_per_word"]) for e in result["routines"] + result["peers"]
            if e["counts"] and e["cycles_per_word"] is not None]
    return sorted(rows, key=lambda row: -row[2])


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
    title = f"Core clock cycles per 64-bit word at 16 KiB, Google Benchmark, {rounds_text(result['rounds'])}"
    if not rows:  # said in words, so that the file is there and tells why it is empty
        fig, ax = pyplot.subplots(figsize=(11, 2.5))
        ax.axis("off")
        why = clock.get("why_missing") or "no entry was measured with a clock reading"
        ax.text(0.5, 0.5, textwrap.fill(f"No cycles per word: the core clock is unknown ({why}).", 90),
                ha="center", va="center", fontsize=10, transform=ax.transAxes)
        ax.set_title(f"{title}\n{caption(result)}", fontsize=10)
        return encode(pyplot, fig, "weighbits-cycles")
    fig, ax = dot_axes(pyplot, [name for name, *_ in rows], "core clock cycles per 64-bit word (log scale), the "
                       "median over the samples; fewer, to the left, is faster")
    handles = {}
    for y, (_, is_peer, cycles) in enumerate(rows):
        handles.setdefault(is_peer, marker(ax, cycles, y, None, GB_PEER if is_peer else GB_ROUTINE))
    value_columns(ax, ["cycles\nper word"], [(y, [f"{cycles:.2f}"]) for y, (_, _, cycles) in enumerate(rows)])
    entries = [(handles[kind], label) for kind, label in ((False, "Google Benchmark, a routine"),
                                                          (True, "Google Benchmark, a peer")) if kind in handles]
    limit = read_limit_entry(result)
    if limit and limit["cycles_per_word"]:
        entries.append((draw_read_limit(ax, limit["cycles_per_word"], None),
                        f"the read limit, {limit['name']}: {read_limit_loads(result)}, counts nothing; "
                        f"{limit['cycles_per_word']:.2f}"))
    entries += draw_floors(ax, result, rows)
    unknown = (result.get("floors") or {}).get("core") is None
    legend_below(ax, entries, [clock_text(clock), floor_text(result.get("floors")) if unknown else None])
    ax.set_title(f"{title}, fewest at the top\n{caption(result)}", fontsize=10)
    return encode(pyplot, fig, "weighbits-cycles")


def render(pyplot, result):
    files = chart_16k(pyplot, result)
    if len(result["sizes"]) > 1:
        files.update(chart_sweep(pyplot, result))
    files.update(chart_cycles(pyplot, result))
    return files
