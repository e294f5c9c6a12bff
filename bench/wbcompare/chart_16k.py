"""The 16 KiB chart: what counts 16 KiB fastest, by both instruments, a
row per routine and peer, with each routine's placement range and the
routines whose verdict is not ok in red."""
from . import DEFAULT_BYTES, placements
from .chart import (ALARM, GB_PEER, GB_ROUTINE, WEIGHBITS, caption, contradiction_text, dot_axes, draw_read_limit,
                    encode, legend_below, marker, number_text, read_limit_entry, read_limit_loads, skipped_names,
                    title, value_columns)
from .report import design_text

PLACEMENT = "#9467bd"  # a routine's placement range
FLAGGED_VERDICTS = ("disagrees", "undecided")
FLAGGED_NOTE = ("In red, a routine whose verdict is not ok: the two instruments disagree, or the budget ran out "
                "before it was decided (undecided); the text report says why.")


def weighbits_label(result, figures):
    """The legend line of weighbits' markers, saying why they have no whiskers."""
    if figures and all(f["ci95_mib_s"] is None for f in figures):
        most = max(f["samples"] for f in figures)
        return (f"weighbits: median of {most} run{'s' if most > 1 else ''} (one sample each), too few for a "
                f"95% interval (it needs {result['bounds']['min_batches']})")
    return "weighbits: median, whiskers its 95% interval where it has one"


def rows_16k(result):
    """Counting routines and peers at 16 KiB, slowest first (drawn bottom up)."""
    rows = [(r["name"], False, r["program"], r["bench"]) for r in result["routines"] if r["program"] or r["bench"]]
    rows += [(p["name"], True, None, p["bench"]) for p in result["peers"] if p["counts"] and p["bench"]]
    return sorted(rows, key=lambda row: (row[3] or row[2])["median_mib_s"])


def flagged(result):
    """{name: verdict} of the routines whose verdict is undecided or disagrees."""
    return {r["name"]: r["verdict"] for r in result["routines"] if r["verdict"] in FLAGGED_VERDICTS}


def draw_placements(ax, result, rows):
    """Each routine's placement range, a bar under its Google Benchmark
    marker; weighbits' marker of a routine that disagrees, outside the band
    of that range, ringed in red (one without placements is marked by its
    red name alone). Legend entries for what was drawn."""
    routines = {r["name"]: r for r in result["routines"]}
    bar = ring = None
    for y, (name, is_peer, program, bench) in enumerate(rows):
        routine = routines.get(name) if not is_peer else None
        placement = routine and bench and routine.get("placement")
        if placement:
            bar = ax.hlines(y - 0.34, *placements.scaled(placement, bench), color=PLACEMENT, linewidth=3.5)
        if placement and routine["verdict"] == "disagrees" and program:
            ring = ax.plot([program["median_mib_s"]], [y + 0.15], linestyle="none", marker="o", markersize=12,
                           markerfacecolor="none", markeredgecolor=ALARM, markeredgewidth=1.8)[0]
    entries = []
    if bar:
        entries.append((bar, "Google Benchmark at every placement of a routine (its code at other addresses): "
                             "the lowest..highest ratio to its own code, set at its marker"))
    if ring:
        entries.append((ring, "disagrees: weighbits outside 0.90 x the lowest .. 1.10 x the highest of that range"))
    return entries


def chart_16k(pyplot, result):
    rows = rows_16k(result)
    marked = flagged(result)
    fig, ax = dot_axes(pyplot, [f"{name} ({marked[name]})" if name in marked else name for name, *_ in rows],
                       "MiB/s at 16 KiB (log scale), the median of the batches' medians")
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
    skipped = skipped_names(result, shown)
    title(ax, f"Which code counts 16 KiB fastest: both instruments, {design_text(result)}, "
              f"fastest at the top\n{caption(result, skipped)}")
    return encode(pyplot, fig, "weighbits-16kib")
