"""What every report says in words outside its tables: figures, counts and
the machine as text, and the lines on the run's conditions (the core clock,
the rates that moved, the cycles floors, the lost time, the host). Pure:
each function builds strings from data."""
from . import DEFAULT_BYTES, counted
from .moved import ALONE, CAUSES, CLOCK_MOVED, HOST, PLACEMENT, RATE_MOVED
from .answer import size_label


def rate_text(value):
    return "-" if value is None else f"{value:.0f}"


def interval_text(fig):
    if fig is None:
        return "-"
    interval = fig.get("ci95_mib_s")
    return "n/a" if interval is None else f"{interval[0]:.0f}..{interval[1]:.0f}"


def samples_text(fig):
    return "-" if fig is None or fig.get("samples") is None else str(fig["samples"])


def cycles_text(value):
    return "-" if value is None else f"{value:.2f}"


def share_text(value):
    if value is None:
        return "-"
    return f"{value * 100:.1f}%" if value < 0.1 else f"{value * 100:.0f}%"


def median_of(fig):
    return fig["median_mib_s"] if fig else None


def numbered(noun, numbers):
    """"round 2", "rounds 1, 3"."""
    return f"{noun if len(numbers) == 1 else noun + 's'} {', '.join(map(str, numbers))}"


def rounds_text(count):
    return counted(count, "round")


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
            f"{rounds_text(result['rounds'])}; {result['date'][:10]}")


def clock_text(clock, emulator=None):
    """The core clock as the bench read it; under an emulator, the emulator's
    pace through the chain of adds, which is no CPU's clock."""
    label = f"core clock under {emulator} (its pace, no CPU's)" if emulator else "core clock"
    if clock.get("mhz_max") is None:
        return f"{label}: unknown, so no cycles per word ({clock.get('why_missing')})"
    if clock["mhz_min"] == clock["mhz_max"]:
        text = f"{label}: {clock['mhz_max']:.1f} MHz as weighbits_bench read it"
    else:
        text = (f"{label}: {clock['mhz_min']:.1f} to {clock['mhz_max']:.1f} MHz as weighbits_bench read it "
                "in the rounds, each round's cycles per word at its own reading")
    moved = clock.get("moved")
    if moved:
        first, second = sorted((moved["low_round"], moved["high_round"]))
        text += (f"; it moved by {beyond_text(moved['by'], CLOCK_MOVED, 1)}% between round {first} and round "
                 f"{second}, more than {CLOCK_MOVED:.0%}: take cycles per word as rough")
    if clock.get("agreed") is False:
        rounds = [str(index) for index, flag in enumerate(clock["agreed_per_round"], 1) if flag is False]
        text += f"; in round {', '.join(rounds)} its own readings did not agree within 2%"
    elif clock.get("agreed") and not moved:
        text += " (each reading agreed within 2%)"
    return text


def loss_text(figure, cpu, limit):
    """"round 1 lost 48% of its wall time (other tasks on CPU 12 47%, ...)";
    the samples' real time over CPU time when it is high enough to tell."""
    parts = []
    if figure.get("other_tasks_fraction") is not None:
        parts.append(f"other tasks on CPU {cpu} {share_text(figure['other_tasks_fraction'])}")
    if figure.get("steal_fraction") is not None:
        parts.append(f"steal {share_text(figure['steal_fraction'])}" + ("" if cpu is not None else " over every CPU"))
    if (figure.get("real_over_cpu_max") or 0) > 1 + limit:
        parts.append(f"Google Benchmark's real time over its CPU time: median {figure['real_over_cpu_median']:.2f}, "
                     f"at most {figure['real_over_cpu_max']:.2f}")
    return (f"round {figure['round']} lost {share_text(figure['lost_fraction'])} of its wall time"
            + (f" ({', '.join(parts)})" if parts else ""))


def lost_lines(host):
    """What the rounds lost to other tasks and steal, and what that does to the figures."""
    cpu, limit, lost = host.get("pinned_cpu"), host.get("lost_limit", 0.05), host.get("lost") or []
    where = f"CPU {cpu}" if cpu is not None else "its CPUs"
    known = [figure for figure in lost if figure.get("lost_fraction") is not None]
    if not known:
        return [f"lost time: unknown (no /proc/stat, no real and CPU times): whether other tasks shared {where} "
                "cannot be told"] if lost else []
    shared = [figure for figure in known if figure["lost_fraction"] > limit]
    pinned = f"pinned: both programs ran on CPU {cpu}" if cpu is not None else None
    if not shared:
        most = max(figure["lost_fraction"] for figure in known)
        clean = (f"no round lost more than {limit * 100:.0f}% of its wall time to other tasks or steal "
                 f"(at most {share_text(most)})")
        return [f"{pinned}; {clean}" if pinned else f"lost time: {clean}"]
    named = "; ".join(loss_text(figure, cpu, limit) for figure in shared)
    lines = [f"{pinned}, not alone: {named}" if pinned else f"lost time: {named}"]
    left_out = host.get("rounds_left_out") or []
    if left_out:
        kept = [figure["round"] for figure in lost if figure["round"] not in left_out]
        lines.append(f"{numbered('round', left_out)} lost more than {limit * 100:.0f}%: kept out of the medians, "
                     f"the verdicts and the answer, which come from {numbered('round', kept)}")
    else:
        lines.append(f"every round lost more than {limit * 100:.0f}%, so none is kept out: the medians, the verdicts, "
                     "the answer and the core clock come from a shared CPU; take them as rough and run again on a "
                     "free one")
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
    lines += [f"note: {line}" for line in host.get("warnings", [])]
    if result.get("filter"):
        lines.append(f"--filter {result['filter']}: weighbits ran every routine; only the matching routines and "
                     "peers are shown")
    if result.get("buffer_offset"):
        lines.append(f"--offset {result['buffer_offset']}: weighbits_bench counted from {result['buffer_offset']} "
                     "bytes past a 64-byte boundary; weighbits counted its own buffer")
    return lines
