"""What every report says in words outside its tables: the machine and
the lines on the run's conditions (the core clock, the rates that moved,
the cycles floors, the lost time, the host). Pure: each function builds
strings from data; the words of the figures, the picks and the verdicts
are in words."""
from . import DEFAULT_BYTES, counted
from .moved import ALONE, CAUSES, CLOCK_MOVED, HOST, PLACEMENT, RATE_MOVED
from .words import batches_text, share_text, size_label


PLURAL = {"batch": "batches", "round": "rounds", "run": "runs"}


def numbered(noun, numbers):
    """"round 2", "rounds 1, 3", "batches 4..9, 12": runs of three or more in short."""
    runs = []
    for number in sorted(numbers):
        if runs and number == runs[-1][-1] + 1:
            runs[-1].append(number)
        else:
            runs.append([number])
    parts = [f"{run[0]}..{run[-1]}" if len(run) > 2 else ", ".join(map(str, run)) for run in runs]
    return f"{noun if len(numbers) == 1 else PLURAL.get(noun, noun + 's')} {', '.join(parts)}"


def rounds_text(count):
    return counted(count, "round")


def design_text(result):
    """How much was measured: "3 rounds" of the fixed design (and of every
    file from before the sampler), "41 batches in 87 s" of the sampler's."""
    if result.get("design") == "sampled":
        seconds = result.get("seconds")
        return batches_text(result.get("batches") or 0) + (f" in {seconds:.0f} s" if seconds is not None else "")
    return rounds_text(result["rounds"])


def emulator_of(result):
    """The emulator whose rates these are (a file's top level or its CPU's), or None."""
    return result.get("emulator") or (result.get("cpu") or {}).get("emulator")


def emulator_text(emulator):
    # qemu translates every instruction; of another emulator nothing is known but its name.
    how = ("it runs every instruction in software on this host" if emulator.lower().startswith("qemu")
           else "an emulator that is neither qemu nor Wine, whose workings compare does not know")
    return (f"emulator: these rates are {emulator}'s, not a CPU's: {how}, so they tell that each entry runs and "
            "counts, not how fast any CPU counts; no host CPU is named, since none was measured")


def cpu_description(cpu):
    if cpu.get("emulator"):
        return f"no CPU measured: the emulator {cpu['emulator']}"
    name = cpu.get("model_name") or "unknown CPU"
    numbers = [f"{label} {cpu[key]}" for key, label in (("family", "family"), ("model", "model"))
               if cpu.get(key) is not None]
    return f"{name} ({', '.join(numbers)})" if numbers else name


def machine_line(result):
    return (f"{cpu_description(result['cpu'])}; {result['compiler']}; {result.get('banner', '')}; "
            f"{design_text(result)}; {result['date'][:10]}")


def clock_text(clock, emulator=None):
    """The core clock as the bench read it; under an emulator, the emulator's
    pace through the chain of adds, which is no CPU's clock."""
    label = f"core clock under {emulator} (its pace, no CPU's)" if emulator else "core clock"
    if clock.get("mhz_max") is None:
        return f"{label}: unknown, so no cycles per word ({clock.get('why_missing')})"
    per = "batch" if "low_batch" in (clock.get("moved") or {}) or "agreed_per_batch" in clock else "round"
    if clock["mhz_min"] == clock["mhz_max"]:
        text = f"{label}: {clock['mhz_max']:.1f} MHz as weighbits_bench read it"
    else:
        text = (f"{label}: {clock['mhz_min']:.1f} to {clock['mhz_max']:.1f} MHz as weighbits_bench read it "
                f"in the {PLURAL[per]}, each {per}'s cycles per word at its own reading")
    moved = clock.get("moved")
    if moved:
        first, second = sorted((moved.get(f"low_{per}"), moved.get(f"high_{per}")))
        text += (f"; it moved by {beyond_text(moved['by'], CLOCK_MOVED, 1)}% between {per} {first} and {per} "
                 f"{second}, more than {CLOCK_MOVED:.0%}: take cycles per word as rough")
    if clock.get("agreed") is False:
        flags = clock.get(f"agreed_per_{per}") or []
        numbers = clock.get("batches") if per == "batch" else range(1, len(flags) + 1)
        found = [str(number) for number, flag in zip(numbers, flags) if flag is False]
        text += f"; in {per} {', '.join(found)} its own readings did not agree within 2%"
    elif clock.get("agreed") and not moved:
        text += " (each reading agreed within 2%)"
    return text


def step_name(figure):
    """"batch 7", "weighbits' run 1"."""
    return f"batch {figure['batch']}" if figure.get("batch") is not None else f"weighbits' run {figure.get('run')}"


def loss_text(figure, cpu, limit):
    """"batch 7 lost 48% of its wall time (other tasks on CPU 12 47%, ...)";
    the samples' real time over CPU time when it is high enough to tell."""
    parts = []
    if figure.get("other_tasks_fraction") is not None:
        parts.append(f"other tasks on CPU {cpu} {share_text(figure['other_tasks_fraction'])}")
    if figure.get("steal_fraction") is not None:
        parts.append(f"steal {share_text(figure['steal_fraction'])}" + ("" if cpu is not None else " over every CPU"))
    if (figure.get("real_over_cpu_max") or 0) > 1 + limit:
        parts.append(f"Google Benchmark's real time over its CPU time: median {figure['real_over_cpu_median']:.2f}, "
                     f"at most {figure['real_over_cpu_max']:.2f}")
    return (f"{step_name(figure)} lost {share_text(figure['lost_fraction'])} of its wall time"
            + (f" ({', '.join(parts)})" if parts else ""))


def lost_lines(host):
    """What the steps lost to other tasks and steal, and what that does to the figures."""
    cpu, limit, lost = host.get("pinned_cpu"), host.get("lost_limit", 0.05), host.get("lost") or []
    where = f"CPU {cpu}" if cpu is not None else "its CPUs"
    known = [figure for figure in lost if figure.get("lost_fraction") is not None]
    if not known:
        return [f"lost time: unknown (no /proc/stat, no real and CPU times): whether other tasks shared {where} "
                "cannot be told"] if lost else []
    shared = sorted((figure for figure in known if figure["lost_fraction"] > limit),
                    key=lambda figure: -figure["lost_fraction"])
    pinned = f"pinned: both programs ran on CPU {cpu}" if cpu is not None else None
    if not shared:
        most = max(figure["lost_fraction"] for figure in known)
        clean = (f"no step lost more than {limit * 100:.0f}% of its wall time to other tasks or steal "
                 f"(at most {share_text(most)})")
        return [f"{pinned}; {clean}" if pinned else f"lost time: {clean}"]
    named = "; ".join(loss_text(figure, cpu, limit) for figure in shared[:2])
    if len(shared) > 2:
        named += f"; and {len(shared) - 2} more of the {len(lost)} steps"
    lines = [f"{pinned}, not alone: {named}" if pinned else f"lost time: {named}"]
    batches = [figure for figure in lost if figure.get("batch") is not None]
    left_out, runs_left_out = host.get("batches_left_out") or [], host.get("runs_left_out") or []
    lost_batches = [figure for figure in shared if figure.get("batch") is not None]
    if left_out:
        lines.append(f"{numbered('batch', left_out)} lost more than "
                     f"{limit * 100:.0f}%: kept out of the decisions and the figures, which come from the other "
                     f"{len(batches) - len(left_out)}")
    elif lost_batches:
        lines.append(f"more than half the batches lost more than {limit * 100:.0f}%, so none is kept out: the "
                     "figures, the verdicts and the answer come from a shared CPU; take them as rough and run again "
                     "on a free one")
    if runs_left_out:
        lines.append(f"weighbits' {numbered('run', runs_left_out)} lost more than {limit * 100:.0f}%: kept out of "
                     "the verdicts")
    return lines


def moved_lines(result):
    """The rates that moved between rounds: at most one line per cause (the
    host, placement, alone), whatever the number of entries and sizes;
    the cases themselves are in the JSON."""
    cases = result.get("rates_moved") or []
    by_cause = {cause: [case for case in cases if case.get("cause", ALONE) == cause] for cause in CAUSES}
    lines = [MOVED_LINES[cause](found, result) for cause, found in by_cause.items() if found]
    if lines:
        lines[-1] += "; each round's rates are in the JSON, under measurements[].rounds_mib_s"
    return lines


def moved_span(found):
    """"10.3–77%": the least and the most that the cases moved, each with
    digits enough to stand above RATE_MOVED."""
    low, high = (beyond_text(pick(case["by"] for case in found), RATE_MOVED) for pick in (min, max))
    return f"{low}%" if low == high else f"{low}–{high}%"


def size_runs(sizes, measured):
    """The sizes in runs of consecutive measured sizes: "64 B..256 B, 4 MiB"."""
    runs = []
    for size in sorted(sizes):
        if runs and measured.index(size) == measured.index(runs[-1][-1]) + 1:
            runs[-1].append(size)
        else:
            runs.append([size])
    return runs


def run_label(run):
    return size_label(run[0]) if len(run) == 1 else f"{size_label(run[0])}..{size_label(run[-1])}"


def rerun_advice(sizes):
    """A command's flags that time those sizes again, with more rounds."""
    sizes = sorted(set(sizes) - {DEFAULT_BYTES})  # timed in every run
    if len(sizes) > 4:
        return "--sweep --rounds 7"
    return " ".join([*(f"--size {size}" for size in sizes), "--rounds 7"])


def host_line(found, result):
    measured = result.get("sizes") or sorted({case["size"] for case in found})
    parts = []
    for run in size_runs({case["size"] for case in found}, measured):
        here = [case for case in found if case["size"] in run]
        total = max(case["entries_at_size"] for case in here)
        most = max(case["moved_at_size"] for case in here)
        parts.append(f"{run_label(run)}: {most} of {total} entries moved {moved_span(here)} between rounds")
    return (f"rates moved with the host (half or more of a size's entries moved together): {'; '.join(parts)}; "
            f"run those sizes again on a quieter host ({rerun_advice({c['size'] for c in found})})")


def entry_moves(found, limit=3):
    """"name at 64 B..1 MiB by 11–13%", per entry, the largest moves first, at most `limit` of them."""
    names = list(dict.fromkeys(case["name"] for case in found))
    parts = []
    for name in names[:limit]:
        here = [case for case in found if case["name"] == name]
        sizes = sorted({case["size"] for case in here})
        where = (", ".join(map(size_label, sizes)) if len(sizes) < 3
                 else f"{counted(len(sizes), 'size')} from {size_label(sizes[0])} to {size_label(sizes[-1])}")
        width = here[0].get("placement_width")
        inside = f", its range {width * 100:.0f}% wide" if width is not None else ""
        parts.append(f"{name} at {where} by {moved_span(here)}{inside}")
    more = len(names) - limit
    return ", ".join(parts) + (f" and {more} other {'entry' if more == 1 else 'entries'}" if more > 0 else "")


def placement_line(found, result):
    return (f"rates moved with placement (each move within its routine's placement range): {entry_moves(found)}; "
            "compare such a routine by its range, not by one median")


def alone_line(found, result):
    return (f"rates moved alone (neither with half of a size's entries nor within a placement range): "
            f"{entry_moves(found)}: the cause is not known; run again ({rerun_advice({c['size'] for c in found})})")


MOVED_LINES = {HOST: host_line, PLACEMENT: placement_line, ALONE: alone_line}


def beyond_text(value, bound, least=0):
    """`value` as a percentage with the fewest decimals (at least `least`)
    that show it above `bound`: 2.006% against 2% is "2.01", not "2.0"."""
    for digits in range(least, 5):
        text = f"{value * 100:.{digits}f}"
        if float(text) > bound * 100:
            return text
    return f"{value * 100:.4f}"


def floor_text(floors):
    """The cycles floors on this core, or why there are none."""
    if not floors:
        return None
    if floors.get("core") is None:
        return f"no cycles floor: {floors['why_missing']}"
    loads = floors["loads"]
    text = f"cycles floor on {floors['core']}: {loads['cycles_per_word']:.4g} per word for any code ({loads['text']})"
    return text + "".join(f"; {e['name']} {e['cycles_per_word']:.4g} ({e['text']})" for e in floors["entries"])


def head_lines(result):
    """What every report says first: the clock, what moved, the floors, the host."""
    emulator = emulator_of(result)
    emulated = [emulator_text(emulator)] if emulator else []
    return [*emulated, clock_text(result["core_clock"], emulator), *moved_lines(result),
            *[line for line in [floor_text(result.get("floors"))] if line], *host_lines(result)]


def host_lines(result):
    host = result.get("host", {})
    lines = lost_lines(host)
    if host.get("cleared_env"):
        lines.append("cleared from the environment of the runs: " + ", ".join(host["cleared_env"]))
    lines += [f"note: {WARNINGS.get(line, line)}" for line in host.get("warnings", [])]
    if result.get("filter"):
        lines.append(f"--filter {result['filter']}: weighbits ran every routine; only the matching routines and "
                     "peers are shown")
    if result.get("buffer_offset"):
        lines.append(f"--offset {result['buffer_offset']}: weighbits_bench counted from {result['buffer_offset']} "
                     "bytes past a 64-byte boundary; weighbits counted its own buffer")
    return lines


# Google Benchmark's own warnings, by the keys the analysis gives them.
WARNINGS = {
    # Debian's libbenchmark-dev is such a build. The timed loop is compiled
    # into weighbits_bench with this build's own flags; only the library's
    # code around it (the timer, the bookkeeping between timings) is unoptimised.
    "debug_library": "Google Benchmark: the library was built as DEBUG, as Debian's package is; the timed code is "
                     "weighbits_bench's own, built with this build's flags, so only the library's timing around it "
                     "runs unoptimised",
    "cpu_scaling": "Google Benchmark: CPU scaling is enabled; the real time measurements may be noisy and will incur "
                   "extra overhead",
}
