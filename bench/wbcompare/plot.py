"""The charts, drawn into memory: {file name: bytes}, PNG and SVG of each, so
that cli writes them with the other files, whole or not at all."""
import io
import re

from .answer import size_label
from .report import cpu_description, rounds_text

SVG_TEXT = {"svg.fonttype": "none"}  # text stays text: searchable, and read by screen readers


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


def chart_16k(pyplot, result):
    rows = []  # (label, figure, colour)
    for r in result["routines"]:
        if r["program"]:
            rows.append((f"{r['name']}  weighbits", r["program"], "tab:blue"))
        if r["bench"]:
            rows.append((f"{r['name']}  Google Benchmark", r["bench"], "tab:orange"))
    for p in result["peers"]:
        if p["bench"]:
            rows.append((p["name"], p["bench"], "tab:green"))
    fig, ax = pyplot.subplots(figsize=(11, 0.26 * len(rows) + 1.8))
    positions = list(range(len(rows)))[::-1]
    ax.scatter([f["median_mib_s"] for _, f, _ in rows], positions, c=[colour for _, _, colour in rows], s=16)
    ax.set_yticks(positions)
    ax.set_yticklabels([label for label, _, _ in rows], fontsize=8)
    ax.set_xscale("log")
    ax.set_xlabel("MiB/s (log scale), median of the samples")
    ax.grid(axis="x", which="both", alpha=0.3)
    ax.set_title(f"weighbits at 16 KiB, {rounds_text(result['rounds'])}\n{caption(result)}", fontsize=10)
    return encode(pyplot, fig, "weighbits-16kib")


def chart_sweep(pyplot, result):
    sizes = result["sizes"]
    medians = {}
    for m in result["measurements"]:
        if m["instrument"] == "google-benchmark":
            medians.setdefault(m["name"], {})[m["size"]] = m["median_mib_s"]
    fig, ax = pyplot.subplots(figsize=(11, 6.5))
    for name, by_size in medians.items():
        if re.match(r"^mpopcnt_array_4loop<", name) or name.startswith("peer:") or name == "mpopcnt_array_hak":
            points = sorted(by_size.items())
            ax.plot(*zip(*points), marker="o", markersize=3, linewidth=1.2, label=name)
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.set_xticks(sizes)
    ax.set_xticklabels([size_label(size) for size in sizes], fontsize=8)
    ax.minorticks_off()
    ax.set_xlabel("buffer size (bytes, log scale)")
    ax.set_ylabel("MiB/s (log scale), median")
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8)
    ax.set_title(f"Rate against buffer size, Google Benchmark\n{caption(result)}", fontsize=10)
    return encode(pyplot, fig, "weighbits-sweep")


def render(pyplot, result):
    files = chart_16k(pyplot, result)
    if len(result["sizes"]) > 1:
        files.update(chart_sweep(pyplot, result))
    return files
