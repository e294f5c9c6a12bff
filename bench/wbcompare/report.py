"""What every report says in words outside its tables: figures, counts and
the machine as text, and the lines on the run's conditions (the core clock,
the rates that moved, the cycles floors, the lost time, the host). Pure:
each function builds strings from data."""
from . import counted
from .analyse import CLOCK_MOVED, RATE_MOVED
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


def cpu_description(cpu):
    name = cpu.get("model_name") or "unknown CPU"
    numbers = [f"{label} {cpu[key]}" for key, label in (("family", "family"), ("model", "model"))
               if cpu.get(key) is not None]
    return f"{name} ({', '.join(numbers)})" if numbers else name


def machine_line(result):
    return (f"{cpu_description(result['cpu'])}; {result['compiler']}; {result.get('banner', '')}; "
            f"{rounds_text(result['rounds'])}; {result['date'][:10]}")


def clock_text(clock):
    if clock.get("mhz_max") is None:
        return f"core clock: unknown, so no cycles per word ({clock.get('why_missing')})"
    if clock["mhz_min"] == clock["mhz_max"]:
        text = f"core clock: {clock['mhz_max']:.1f} MHz as weighbits_bench read it"
    else:
        text = (f"core clock: {clock['mhz_min']:.1f} to {clock['mhz_max']:.1f} MHz as weighbits_bench read it "
                "in the rounds, each round's cycles per word at its own reading")
    moved = clock.get("moved")
    if moved:
        first, second = sorted((moved["low_round"], moved["high_round"]))
        text += (f"; it moved by {moved['by'] * 100:.1f}% between round {first} and round {second}, "
                 "more than 2%: take cycles per word as rough")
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
    """Each entry whose rate moved between rounds under a steady clock, once,
    at the size where it moved most, as the clock line names a moved clock."""
    cases = {}
    for case in result.get("rates_moved") or []:
        cases.setdefault(case["name"], []).append(case)
    lines = []
    for name, found in cases.items():
        top = max(found, key=lambda case: case["by"])
        first, second = sorted((top["low_round"], top["high_round"]))
        others = len(found) - 1
        others = f" (and by more than {RATE_MOVED:.0%} at {counted(others, 'other size')})" if others else ""
        lines.append(f"rate moved: {name} at {size_label(top['size'])}: its median moved by {top['by'] * 100:.0f}% "
                     f"between round {first} and round {second}{others} while the core clock agreed within "
                     f"{CLOCK_MOVED:.0%}: "
                     "the host's state moved it; compare only entries measured side by side, in one round")
    return lines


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
    return [clock_text(result["core_clock"]), *moved_lines(result),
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
    return lines
