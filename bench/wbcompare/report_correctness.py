"""A correctness run as text, Markdown and CSV: what ran it, what was
checked and why no rate is shown, the counts per buffer, the skips and
what disagreed. Pure: strings from the result of correctness_run."""
import csv
import io

from . import DEFAULT_BYTES, GOOGLE_BENCHMARK, WEIGHBITS, counted, layout
from .words import size_label
from .correctness_file import is_correctness
from .report_text import markdown_escape, markdown_table

INSTRUMENT_TITLES = {WEIGHBITS: "weighbits", GOOGLE_BENCHMARK: "Google Benchmark"}
CSV_COLUMNS = ("instrument", "name", "size", "bits", "check", "emulator", "emulated_cpu")
WITHHELD = ("no rate, ranking, answer, cycles per word, verdict or placement range is shown, and no host cache is "
            "taken for the run's")


def emulator_words(emulation):
    """"the emulator qemu-aarch64 (CPU model cortex-a53, from -cpu)", or the unnamed one the architectures gave away."""
    if emulation["found_by"] == "build_arch":
        text = (f"an emulator that the build does not name (weighbits_bench is built for {emulation['build_arch']}, "
                f"this host is {emulation['host_arch']})")
    else:
        text = f"the emulator {emulation['emulator']}"
    if emulation.get("emulated_cpu"):
        return f"{text} (CPU model {emulation['emulated_cpu']}, from {emulation['emulated_cpu_from']})"
    return text + (" (qemu's default CPU model)" if emulation.get("qemu") else "")


def why_line(emulation):
    """Why the rates are withheld, plainly."""
    if emulation["found_by"] == "build_arch":
        how = ("it runs another architecture's code through a program that translates or interprets it (qemu "
               "through binfmt_misc, a wrapper script)")
    elif emulation.get("qemu"):
        how = (f"{emulation['emulator']} translates each instruction of the programs into code for this "
               f"{emulation['host_arch']} host")
    else:
        how = f"{emulation['emulator']} runs the programs, and how fast is its own"
    return (f"correctness run: {how}, so every rate measured is the emulator's, not a CPU's: {WITHHELD}. weighbits "
            "ran once and weighbits_bench one short repetition of each entry at each size, to check that every entry "
            "counts right and skips only what this CPU lacks; which code is fastest can be learnt on the CPU itself")


def checked_line(result):
    """What was checked, in one line."""
    groups = result["groups"]
    program = next((g for g in groups if g["instrument"] == WEIGHBITS), None)
    sizes = [g["size"] for g in groups if g["instrument"] == GOOGLE_BENCHMARK]
    parts = []
    if program:
        parts.append(f"weighbits' {counted(program['entries'], 'routine')} against each other on its own buffer of "
                     "16 KiB (filled from rand(), seeded by the time, so its count is not the bench's)")
    if sizes:
        copies = plural(result["copies"], "further copy", "further copies") + " of its routines' code"
        copies = ("" if not result.get("copies") else f", with {copies}" if sizes == [DEFAULT_BYTES]
                  else f", and at 16 KiB {copies}")
        parts.append(f"weighbits_bench's {plural(result['entries'], 'counting entry', 'counting entries')} against "
                     f"each other on its one fixed buffer at {sizes_text(sizes)}{copies}")
    skipped = result["skipped"]
    parts.append(f"{plural(len(skipped), 'entry', 'entries')} skipped, each against the reason its need gives"
                 if skipped else "no entry skipped")
    return "checked: " + "; ".join(parts)


def plural(count, one, many):
    return f"{count} {one if count == 1 else many}"


def sizes_text(sizes):
    """"16 KiB", "100 B and 16 KiB", "12 sizes, 64 B..16 MiB"."""
    labels = [size_label(size) for size in sorted(sizes)]
    if len(labels) <= 3:
        return labels[0] if len(labels) == 1 else ", ".join(labels[:-1]) + " and " + labels[-1]
    return f"{len(labels)} sizes, {labels[0]}..{labels[-1]}"


def counts_rows(result):
    rows = []
    for g in result["groups"]:
        odd = ", ".join(f"{d['name']} {d['bits']}" for d in g["disagree"])
        rows.append((INSTRUMENT_TITLES[g["instrument"]], size_label(g["size"]), str(g["entries"]),
                     "-" if g["bits"] is None else str(g["bits"]), f"no: {odd}" if odd else "yes"))
    return ("instrument", "size", "counts", "bits set", "all agree"), rows


def skip_lines(result):
    """One line per reason, with the entries skipped for it."""
    by_reason = {}
    for name, reason in result["skipped"].items():
        by_reason.setdefault(reason, []).append(name)
    return [f"{reason}: {', '.join(names)}" for reason, names in by_reason.items()]


def problem_lines(result):
    return [f"{p['name']} at {size_label(p['size'])}: {p['what']}" for p in result["problems"]]


def last_line(result):
    """The summing-up line, as the verdict line of a measurement: what agreed, or which entries did not."""
    if result["agree"]:
        return "counts: every count agrees, and every skip has its need's reason"
    named = [f"{d['name']} at {size_label(g['size'])} ({d['bits']}, {odd_text(d, g)})" for g in result["groups"]
             for d in g["disagree"]]
    named += [f"{p['name']} at {size_label(p['size'])} {p['what']}" for p in result["problems"]]
    return f"counts: {counted(len(named), 'fault')}: " + "; ".join(named)


def odd_text(odd, group):
    """Why a count is wrong: it is more than its buffer holds, or others give another."""
    if odd.get("above"):
        return f"more than the {group['size'] * 8} bits it holds"
    agreeing = group["entries"] - len(group["disagree"])
    return f"where {agreeing} {'other gives' if agreeing == 1 else 'others give'} {group['bits']}"


def head_lines(result):
    return [why_line(result["emulation"]), checked_line(result)]


def machine_line(result):
    return (f"no CPU measured: {emulator_words(result['emulation'])}; {result['compiler']}; {result['banner']}; "
            f"{result['date'][:10]}")


def notes(result):
    """The flags that a correctness run leaves unused, said so."""
    lines = []
    if result.get("plot"):
        lines.append(f"--plot {result['plot']}: no charts drawn, since a correctness run has no rates to draw")
    if result.get("filter"):
        lines.append(f"--filter {result['filter']}: weighbits ran every routine; weighbits_bench only the matching "
                     "routines and peers")
    return lines


def text_report(result, width=layout.FILE_WIDTH):
    headings, rows = counts_rows(result)
    parts = [machine_line(result), *head_lines(result), *notes(result), "",
             "Counts: the bits set in each buffer, by every entry that counted it", "",
             *layout.table(headings, rows, width)]
    extra = skip_lines(result) + problem_lines(result)
    if extra:
        parts += ["", *extra]
    return layout.wrap_text("\n".join(parts), width) + "\n"


def markdown_report(result):
    headings, rows = counts_rows(result)
    parts = [markdown_escape(machine_line(result)), ""]
    parts += [f"- {markdown_escape(line)}" for line in head_lines(result) + notes(result)]
    parts += ["", "Counts: the bits set in each buffer, by every entry that counted it:", "",
              markdown_table(headings, rows)]
    extra = skip_lines(result) + problem_lines(result)
    if extra:
        parts += [""] + [f"- {markdown_escape(line)}" for line in extra]
    parts += ["", markdown_escape(last_line(result))]
    return "\n".join(parts) + "\n"


def csv_report(result):
    """One row per count (or skip) of every entry at every size, each marked
    with the emulator that ran it: a correctness run's rows hold no rate."""
    emulation = result["emulation"]
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    for row in result["rows"]:
        writer.writerow((row["instrument"], row["name"], row["size"], "" if row["bits"] is None else row["bits"],
                         row["check"], emulation["emulator"], emulation.get("emulated_cpu") or ""))
    return out.getvalue()


# ---------------------------------------------------------------- --diff and --summary


def file_line(result):
    """A correctness file's line in --diff and --summary: what ran it and whether its counts agreed."""
    check = result["correctness"]
    said = "its counts agreed" if check["agree"] else "its counts did not all agree"
    return (f"a correctness run under {emulator_words(result['emulation'])}: {said}; it holds no rate of a CPU; "
            f"{result['compiler']}; {result['banner']}; {result['date'][:10]}")


def diff_sections(lines, label_a, counts_a, label_b, counts_b, emulated):
    """--diff where one file or both are an emulator's (`emulated`, their
    labels): no rate, ratio or test of noise; the counts of the bench's
    fixed buffer, which every build on every CPU must share, side by side."""
    lines = lines + [f"no rate, ratio B/A or test of noise is set side by side: {' and '.join(emulated)} "
                     f"{'is' if len(emulated) == 1 else 'are each'} an emulator's, whose rates are its own, not a "
                     "CPU's"]
    missing = [label for label, counts in ((label_a, counts_a), (label_b, counts_b)) if not counts]
    if missing:
        which = " and ".join(missing)
        return lines + [f"counts: {which} {'holds' if len(missing) == 1 else 'hold'} no counts of weighbits_bench's "
                        "buffer (a file from before the bench gave them), so none are set side by side"], []
    keys = [key for key in counts_a if key in counts_b]
    alone = len(set(counts_a) ^ set(counts_b))
    if alone:
        lines.append(f"left out {counted(alone, 'count')} of an entry at a size that only one file holds")
    rows, differ = [], []
    for name, size in keys:
        a, b = (", ".join(map(str, sorted(counts[(name, size)]))) for counts in (counts_a, counts_b))
        same = counts_a[(name, size)] == counts_b[(name, size)] and len(counts_a[(name, size)]) == 1
        rows.append((name, size_label(size), a, b, "yes" if same else "no"))
        if not same:
            differ.append(f"{name} at {size_label(size)}")
    if not keys:
        return lines + ["counts: the two files hold no entry at a size in common"], []
    said = "every count is the same" if not differ else f"{counted(len(differ), 'count')} differ: {', '.join(differ)}"
    lines.append(f"counts: weighbits_bench counts one fixed buffer in every build, so each count must be the same in "
                 f"both files; {said}")
    return lines, [("The bits set in weighbits_bench's buffer, A against B",
                    ("routine or peer", "size", "A bits", "B bits", "same"), rows)]


def summary_line(result):
    """What --summary says of an emulator's file in place of its column."""
    said = file_line(result) if is_correctness(result) else \
        f"measured under the emulator {result['emulator']}: its rates are the emulator's, not a CPU's"
    return f"{said}; no column, since no rate of it is a CPU's"
