"""The wall time each step lost: to other tasks on its CPU and to the
hypervisor (steal). Pure: the steps' readings of /proc/stat, which host
takes around each step, and the samples' real and CPU times in, one figure
per step out. A step is one batch of weighbits_bench or one run of
weighbits.

Both instruments rate on processor time, so a shared CPU does not slow their
figures in proportion; it does evict their caches and predictors, move the
clock and leave Google Benchmark's real time far above its CPU time. So a
step that lost more than LOST_LIMIT is named, and kept out of the decisions
while enough of the others are clean (kept_out).

Per step, the loss is the larger of two readings that overlap:
- Google Benchmark's samples: (real - CPU) time over real time, each sample
  weighed by its wall time (real time times iterations);
- /proc/stat, over the step's wall time: the steal of the CPU (of every CPU
  when unpinned) and, when pinned, the CPU's busy time that was not compare's
  or its children's. weighbits' step has only this one: its clock() rates
  are processor time and carry no wall time."""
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


def step_lost(step, benchmarks, pinned):
    """One step's figure: {"step", "kind", "batch", "run", "lost_fraction",
    "steal_fraction", "other_tasks_fraction", "samples_lost_fraction",
    "real_over_cpu_median", "real_over_cpu_max", "wall_seconds"}; the
    fractions lie in [0, 1] or are None where nothing was read."""
    from_samples, ratios, sample_wall = samples_lost(benchmarks)
    steal, others = taken_from_cpu(step, pinned)
    from_cpu = None if steal is None else min(1.0, steal + (others or 0.0))
    known = [value for value in (from_samples, from_cpu) if value is not None]
    return {"step": step.get("step"), "kind": step.get("kind"), "batch": step.get("batch"), "run": step.get("run"),
            "lost_fraction": max(known) if known else None, "steal_fraction": steal, "other_tasks_fraction": others,
            "samples_lost_fraction": from_samples,
            "real_over_cpu_median": statistics.median(ratios) if ratios else None,
            "real_over_cpu_max": max(ratios) if ratios else None,
            "wall_seconds": step.get("wall_seconds") or sample_wall or None}


def lost_steps(measured, pinned):
    """Every step's figure, in the order run."""
    benchmarks = {batch["batch"]: batch["benchmarks"] for batch in measured.get("batches", [])}
    return [step_lost({"step": index, **step}, benchmarks.get(step.get("batch"), []), pinned)
            for index, step in enumerate(measured.get("steps") or [], 1)]


def shared(lost):
    """The figures of the steps that lost more than LOST_LIMIT."""
    return [figure for figure in lost if (figure["lost_fraction"] or 0.0) > LOST_LIMIT]


def kept_out(lost):
    """(batches, weighbits runs) kept out of the decisions: the batches that
    lost more than LOST_LIMIT while at least half of the batches did not,
    and the runs that did while another run did not. When most lost as
    much, none is better and all are kept."""
    batches = [figure for figure in lost if figure["batch"] is not None]
    runs = [figure for figure in lost if figure["run"] is not None]
    lost_batches = [figure["batch"] for figure in shared(batches)]
    lost_runs = [figure["run"] for figure in shared(runs)]
    return (lost_batches if 2 * len(lost_batches) <= len(batches) else [],
            lost_runs if len(lost_runs) < len(runs) else [])


def kept_out_of(measured, pinned):
    """The batches kept out, from the record so far: what the sampler
    keeps out after each batch, as the analysis does at the end."""
    return kept_out(lost_steps(measured, pinned))[0]
