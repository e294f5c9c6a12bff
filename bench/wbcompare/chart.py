"""What every chart shares: the styles of its marks, the log axes and
their labels, markers, notes, legends, the read limit as a reference line,
the caption and the encoding into PNG and SVG. References (read limit,
caches, floors) are lines, not rows, and what the marks cannot show is said
in words on the chart."""
import io
import math
import textwrap

from . import words
from .report import cpu_description

SVG_TEXT = {"svg.fonttype": "none"}  # text stays text: searchable, and read by screen readers
NOTE_WIDTH = 130  # characters per line of a note under a chart, about the width of its axes
LEGEND_DROP, LEGEND_ROW = 40, 16  # points: a legend under the x label, and one row of it
HEADING_SIZE = 8  # points: the value columns' headings, two lines high ("Google\nBenchmark")
TITLE_PAD = 2 * 1.25 * HEADING_SIZE + 6  # points between the axes and the title: the headings' lines and a gap
TITLE_WIDTH = 110  # characters per line of a title at its 10 points, about the width of the axes

WEIGHBITS = {"marker": "o", "color": "#1f77b4", "markerfacecolor": "white", "markersize": 6}
GB_ROUTINE = {"marker": "D", "color": "#ff7f0e", "markersize": 5}
GB_PEER = {"marker": "s", "color": "#2ca02c", "markersize": 5}
REFERENCE = "0.45"  # the read limit's grey
ALARM = "#d62728"  # contradictions, the floors and the verdicts that are not ok


def caption(result, skipped=()):
    text = f"{cpu_description(result['cpu'])}, {result['compiler']}, {result['date'][:10]}"
    if skipped:
        text += "\n" + textwrap.fill("not shown, skipped on this CPU: " + ", ".join(skipped), TITLE_WIDTH,
                                     break_on_hyphens=False)
    return text


def title(ax, text):
    """The title above the axes and above the value columns' headings,
    which stand on the axes' top edge: whatever its lines' length, it
    covers none of them."""
    ax.set_title(text, fontsize=10, pad=TITLE_PAD)


def skipped_names(result, shown=()):
    """The entries this CPU skipped, which a chart cannot draw, less those it shows."""
    return [name for name in result.get("skipped", {}) if name not in shown]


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


def contradiction_text(result, sizes):
    """The contradictions at `sizes` in words, with the chart's numbers."""
    return words.contradiction_text(result, sizes, number_text)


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
        ax.text(x, 1.0, heading, transform=ax.transAxes, fontsize=HEADING_SIZE, va="bottom", ha="right",
                weight="bold")
        for y, texts in rows:
            ax.text(x, y, texts[column], transform=ax.get_yaxis_transform(), fontsize=8, va="center", ha="right")


def legend_below(ax, entries, notes):
    """The legend, [(handle, label)], in two columns under the x label; the notes under it."""
    from matplotlib.transforms import offset_copy
    below = offset_copy(ax.transAxes, fig=ax.figure, y=-LEGEND_DROP, units="points")
    ax.legend([h for h, _ in entries], [label for _, label in entries], loc="upper center",
              bbox_to_anchor=(0.5, 0), bbox_transform=below, ncol=2, fontsize=8, frameon=False)
    note(ax, notes, LEGEND_DROP + LEGEND_ROW * ((len(entries) + 1) // 2) + 8)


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
