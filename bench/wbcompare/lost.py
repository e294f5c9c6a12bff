"""The wall time each round lost: to other tasks on its CPU and to the
hypervisor (steal). Pure: the steps' readings of /proc/stat, which host
takes around each step, and the samples' real and CPU times in, one figure
per round out.

Both instruments rate on processor time, so a shared CPU does not slow their
figures in proportion; it does evict their caches and predictors, move the
clock and leave Google Benchmark's real time far above its CPU time. So a
round that lost more than LOST_LIMIT is named, and its samples are kept out
of the medians when another round is clean.

Per step, the loss is the larger of two readings that overlap:
- Google Benchmark's samples: (real - CPU) time over real time, each sample
  weighed by its wall time (real time times iterations);
- /proc/stat, over the step's wall time: the steal of the CPU (of every CPU
  when unpinned) and, when pinned, the CPU's busy time that was not compare's
  or its children's. weighbits' step has only this one: its clock() rates
  are processor time and carry no wall time.
A round's loss is its steps' weighed by their wall seconds."""
import statistics

LOST_LIMIT = 0.05
UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def samples_lost(benchmarks):
    """(lost fraction, [real / CPU per sample], wall seconds) of one run's
    samples; the fraction is None without real and CPU times."""
    wall = lost = 0.0
    ratios = []
    for entry in benchmarks:
        real, cpu = entry.get("real_time"), entry.get("cpu_time")
        if entry.get("error_occurred") or not real or not cpu:
            continue
        seconds = UNIT_SECONDS.get(entry.get("time_unit"), 1e-9) * (entry.get("iterations") or 1)
        wall += real * seconds
        lost += max(0.0, real - cpu) * seconds
        ratios.append(real / cpu)
    return (lost / wall if wall > 0 else None), ratios, wall


def taken_from_cpu(step, pinned):
    """(steal, other tasks) of a step as fractions of its CPU's time, from
    /proc/stat; (None, None) without a reading. Other tasks are known only
    on a pinned CPU, where compare and its children were the only tasks of
    the run."""
    ticks = step.get("ticks")
    if not ticks or ticks["total"] <= 0 or min(ticks.values()) < 0 or \
            max(ticks["busy"], ticks["steal"]) > ticks["total"]:
        return None, None  # no reading, or not one of a CPU's time: unknown, never a share outside [0, 1]
    steal = ticks["steal"] / ticks["total"]
    if not pinned:
        return steal, None
    hz = step.get("tick_hz") or 100
    others = max(0.0, ticks["busy"] / hz - step.get("own_seconds", 0.0)) / (ticks["total"] / hz)
    return steal, min(1.0, others)


def steps_of(measured):
    """The steps measure recorded; for a measurement without them (built by
    hand), one per bench run, known only by its samples."""
    if measured.get("steps") is not None:
        return measured["steps"]
    return [{"round": run["round"], "kind": run["kind"]} for current in measured["rounds"] for run in current["bench"]]


def weighed(parts):
    """The mean of the known values of [(weight, value)], by weight; None when none is known."""
    known = [(weight, value) for weight, value in parts if value is not None]
    total = sum(weight for weight, _ in known)
    return sum(weight * value for weight, value in known) / total if total > 0 else None


def round_lost(measured, index, pinned):
    """One round's figure: {"round", "lost_fraction", "steal_fraction",
    "other_tasks_fraction", "samples_lost_fraction", "real_over_cpu_median",
    "real_over_cpu_max", "wall_seconds"}; the fractions lie in [0, 1] or are
    None where nothing was read."""
    runs = {run["kind"]: run for run in measured["rounds"][index]["bench"]}
    parts, ratios = [], []
    for step in (step for step in steps_of(measured) if step["round"] == index):
        run = runs.get(step["kind"])
        from_samples, step_ratios, sample_wall = samples_lost(run["benchmarks"]) if run else (None, [], 0.0)
        ratios += step_ratios
        steal, others = taken_from_cpu(step, pinned)
        from_cpu = None if steal is None else min(1.0, steal + (others or 0.0))
        known = [value for value in (from_samples, from_cpu) if value is not None]
        weight = step.get("wall_seconds") or sample_wall or 1.0
        parts.append((weight, max(known) if known else None, steal, others, from_samples))
    column = [[(part[0], part[k]) for part in parts] for k in range(1, 5)]
    lost, steal, others, from_samples = (weighed(pairs) for pairs in column)
    return {"round": index + 1, "lost_fraction": lost, "steal_fraction": steal, "other_tasks_fraction": others,
            "samples_lost_fraction": from_samples,
            "real_over_cpu_median": statistics.median(ratios) if ratios else None,
            "real_over_cpu_max": max(ratios) if ratios else None,
            "wall_seconds": sum(step.get("wall_seconds") or 0.0 for step in steps_of(measured)
                                if step["round"] == index)}


def lost_rounds(measured, pinned):
    """Every round's figure, in order."""
    return [round_lost(measured, index, pinned) for index in range(len(measured["rounds"]))]


def kept_out(lost):
    """The rounds (numbered from 1) whose samples stay out of the medians:
    those that lost more than LOST_LIMIT, when at least one round did not.
    When every round lost as much, none is better and all are kept."""
    shared = [r["round"] for r in lost if (r["lost_fraction"] or 0.0) > LOST_LIMIT]
    return shared if len(shared) < len(lost) else []
