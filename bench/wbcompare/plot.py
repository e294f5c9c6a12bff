"""The charts, drawn into memory: {file name: bytes}, PNG and SVG of each, so
that cli writes them with the other files, whole or not at all. Each answers
one question, in a module of its own: what counts 16 KiB fastest
(chart_16k), what wins at each size (chart_sweep), how many cycles a word
costs (chart_cycles); what they share is in chart. matplotlib is optional:
load_pyplot gives None without it."""
from .chart_16k import chart_16k
from .chart_cycles import chart_cycles
from .chart_sweep import chart_sweep

# Every file the charts may make, for the check that no two outputs share a
# path, which runs before the rounds, while the charts' sizes are unknown.
FILE_NAMES = tuple(f"weighbits-{stem}.{ext}" for stem in ("16kib", "sweep", "cycles") for ext in ("png", "svg"))


def load_pyplot():
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        return None
    return pyplot


def render(pyplot, result):
    files = chart_16k(pyplot, result)
    if len(result["sizes"]) > 1:
        files.update(chart_sweep(pyplot, result))
    files.update(chart_cycles(pyplot, result))
    return files
