"""From the measurement to the result: pure, data in and data out. No I/O,
no globals, no reading of the host, and no words: the caller hands in what
it read, and the reports and the JSON writer say it (words).

The result (schema.Result) holds, per instrument, entry and size, every
sample with its median and interval; the verdict on each routine, weighbits
against Google Benchmark; the peers; cycles per word; the answer per size,
each pick with its decision; and how long the measurement took."""
import re
import statistics

from . import DEFAULT_BYTES, EXIT_DISAGREES, EXIT_OK, EXIT_UNDECIDED, GOOGLE_BENCHMARK, MIB, WEIGHBITS, WORD_BYTES, \
    Failure, cores, decide, schema, stats
from . import placements
from .answer import answer_rows, contradictions, crossovers, decisions_of, levels_of, needs_table, reached_levels
from .decide import RATIO_BOUNDS, split_size
from .entries import describe_entries, entry_loops, entry_meta
from .lost import LOST_LIMIT, kept_out, lost_steps
from .moved import CLOCK_MOVED, moved_between, rates_moved

FORMAT_UNITS = {
    "rates": "MiB/s (2^20 bytes per second of processor time)",
    "median_mib_s": "MiB/s, the median of the medians of the batches that timed it",
    "ci95_mib_s": "the confidence sequence's 95% interval for that median (valid at every look), null below 8 "
                  "batches",
    "ratio": "weighbits' rate over Google Benchmark's at 16 KiB, both in core clock cycles",
    "lead": "the winner over the runner-up: the median of their ratios in the batches that timed both",
    "decision": "a lead's outcome (faster, equivalent, undecided) from the confidence sequence of its ratio",
    "cycles_per_word": "core clock cycles per 64-bit word: the median over the samples, "
                       "each at its batch's clock reading (or the nearest batch's, for a batch that read none)",
    "of_read_limit": "Google Benchmark median / the read limit's median",
    "of_fastest_peer": "Google Benchmark median / the fastest counting peer's median",
    "by": "the higher value / the lower one, less 1 (a clock or a rate that moved between two rounds or batches)",
    "floors": "core clock cycles per 64-bit word below which this core cannot go",
    "placement": "Google Benchmark's medians at 16 KiB of the routine's own code and of each further copy of it "
                 "at another address (medians_mib_s, own first), their lowest and highest, MiB/s; ratios: each "
                 "copy over the own code in the batches that timed both",
    "placement_spread": "the winner's highest placement ratio / its lowest, at 16 KiB",
    "core_clock_mhz": "MHz", "size": "bytes", "seconds": "wall seconds",
}
INSTRUMENTS = (WEIGHBITS, GOOGLE_BENCHMARK)


def batch_samples(measured, left_out=()):
    """Google Benchmark's samples per (name, size): [(batch, round, [MiB/s])],
    in the order run; the bench's skips by name."""
    samples, skips = {}, {}
    for batch in measured["batches"]:
        found = {}
        for entry in batch["benchmarks"]:
            label = entry.get("run_name") or entry["name"]
            name, size = (label, DEFAULT_BYTES) if batch["kind"] in decide.AT_16K else split_size(label)
            if entry.get("error_occurred"):
                if placements.split(name)[1] is None:  # a copy is skipped with its routine
                    skips[name] = str(entry.get("error_message") or "skipped")
                continue
            found.setdefault((name, size), []).append(entry["bytes_per_second"] / MIB)
        for key, rates in found.items():
            samples.setdefault(key, []).append((batch["batch"], batch["round"], rates))
    return samples, skips


def figure(per_batch, rounds, left_out=()):
    """One instrument's figures of one entry and size, from [(batch, round,
    samples)]: the median of the batches' medians and the confidence
    sequence's interval for it, every sample, and the samples per batch and
    per round. The batches in `left_out` keep their samples under
    batches_mib_s but give nothing to the figures; None without a sample."""
    kept = [(number, samples) for number, _, samples in per_batch if number not in left_out]
    flat = [value for _, samples in kept for value in samples]
    if not flat:
        return None
    medians = [statistics.median(samples) for _, samples in kept]
    interval = stats.median_sequence(medians)
    by_round = [[] for _ in range(rounds)]
    for number, round_number, samples in per_batch:
        if number not in left_out:
            by_round[round_number - 1] += samples
    return {"median_mib_s": statistics.median(medians), "ci95_mib_s": list(interval) if interval else None,
            "samples": len(flat), "batches": len(kept), "samples_mib_s": flat,
            "batches_mib_s": [[number, samples] for number, _, samples in per_batch],
            "rounds_mib_s": by_round, "batches_left_out": [n for n, _, _ in per_batch if n in left_out]}


def program_figures(measured, left_out=()):
    """weighbits' figures per routine: one sample a run, every run one batch of its own."""
    per_name = {}
    for run in measured["programs"]:
        for name, rate in run["report"]["rates"].items():
            per_name.setdefault(name, []).append((-run["run"], run["round"], [rate]))
    rounds = rounds_of(measured)
    return {name: figure(found, rounds, [-n for n in left_out]) for name, found in per_name.items()}


def rounds_of(measured):
    return max([1] + [batch["round"] for batch in measured["batches"]] + [run["round"] for run in measured["programs"]])


def core_clock(measured):
    """The core clock as the batches at 16 KiB read it: each reading with its
    batch, the readings' range, whether they agreed, whether and between
    which batches it moved, and each round's median reading."""
    readings, numbers, agreed = [], [], []
    for batch in measured["batches"]:
        mhz = decide.positive(batch["context"].get("core_clock_mhz"))
        if mhz:
            readings.append(mhz)
            numbers.append(batch["batch"])
            agreed.append(str(batch["context"].get("core_clock_agreed")).lower() == "true")
    rounds = rounds_of(measured)
    per_round = [[mhz for mhz, number in zip(readings, numbers)
                  if batch_round(measured, number) == index] for index in range(1, rounds + 1)]
    clock = {"readings_mhz": readings, "batches": numbers, "agreed_per_batch": agreed,
             "rounds_mhz": [statistics.median(found) if found else None for found in per_round],
             "mhz_min": None, "mhz_max": None, "agreed": None, "moved": None, "why_missing": None}
    if not readings:
        clock["why_missing"] = "weighbits_bench reports no core_clock_mhz in its context"
        return clock
    moved = moved_between(readings, CLOCK_MOVED)
    if moved:
        moved = {"low_batch": numbers[moved["low_round"] - 1], "high_batch": numbers[moved["high_round"] - 1],
                 "by": moved["by"]}
    clock.update(mhz_min=min(readings), mhz_max=max(readings), agreed=all(agreed), moved=moved)
    return clock


def batch_round(measured, number):
    return measured["batches"][number - 1]["round"]


def cycles_per_word(clock, per_batch, left_out=()):
    """The median over the samples of cycles per 64-bit word, each sample at
    its own batch's clock reading or, for a batch that read none (those at
    other sizes than 16 KiB), at the nearest batch's that did."""
    readings = dict(zip(clock["batches"], clock["readings_mhz"]))
    if not readings:
        return None

    def reading(number):
        return readings.get(number) or readings[min(readings, key=lambda read: (abs(read - number), read))]
    cycles = [reading(number) * 1e6 * WORD_BYTES / (rate * MIB) for number, _, samples in per_batch
              if number not in left_out for rate in samples if rate > 0]
    return statistics.median(cycles) if cycles else None


def evidence_of(measured, margin, left_out, runs_left_out):
    """The decisions' view of the whole record, as the sampler had it."""
    evidence = decide.Evidence(margin, left_out)
    runs = {run["after_batches"]: run for run in measured["programs"] if run["run"] not in runs_left_out}
    for index, batch in enumerate(measured["batches"]):
        if index in runs:
            evidence.add_program(runs[index]["report"]["rates"])
        evidence.add_batch(batch["batch"], batch["kind"], batch["benchmarks"], batch["context"], batch["seconds"])
    if len(measured["batches"]) in runs:
        evidence.add_program(runs[len(measured["batches"])]["report"]["rates"])
    return evidence


def not_compared(name, program, bench, skips, filtered_out):
    """Why a routine was not compared, as {"reason", "skip"}, and whether
    the reason is known (a skip, a filter), which fails nothing."""
    skip = skips.get(name)
    if filtered_out:
        return {"reason": "filtered", "skip": None}, True
    if program is None and bench is None:
        return {"reason": "not_run" if skip else "neither", "skip": skip}, bool(skip)
    if bench is None:
        return {"reason": "only_weighbits_skipped" if skip else "only_weighbits", "skip": skip}, bool(skip)
    return {"reason": "only_google_benchmark", "skip": None}, False


def analyse(measured: schema.Measured, *, date, cpu, filter_regex=None, selected_names=None, pinned_cpu=None,
            margin=decide.MARGIN) -> schema.Result:
    """The whole result of a measurement (schema.Result); `cpu` is the host's
    CPU as host read it, used where weighbits_bench does not name it. Under a
    filter, `selected_names` are the names weighbits_bench selected: its own
    regular expressions decide, so weighbits' report is filtered to the same
    names."""
    if not measured["batches"]:
        raise Failure("weighbits_bench produced no run")
    context = measured["batches"][0]["context"]
    entries, loops = describe_entries(context), entry_loops(context)
    lost = lost_steps(measured, pinned_cpu is not None)
    left_out, runs_left_out = kept_out(lost)
    samples, skips = batch_samples(measured)
    skips = plain_skips(skips, entries, context)
    clock = core_clock(measured)
    rounds = rounds_of(measured)
    selected = set(selected_names) if filter_regex and selected_names is not None else None
    evidence = evidence_of(measured, margin, left_out, runs_left_out)

    figures = {(GOOGLE_BENCHMARK, name, size): figure(found, rounds, left_out)
               for (name, size), found in samples.items()}
    figures.update({(WEIGHBITS, name, DEFAULT_BYTES): fig
                    for name, fig in program_figures(measured, runs_left_out).items()})
    placed = placements.take(figures)

    def figure_of(instrument, name, size=DEFAULT_BYTES):
        return figures.get((instrument, name, size))

    program_names = [name for run in measured["programs"] for name in run["report"]["rates"]]
    names = list(dict.fromkeys([*program_names, *entries]))
    routines, peers = [], []
    for name in names:
        meta = entries.get(name) or entry_meta({"name": name, "kind": "routine"})
        bench = figure_of(GOOGLE_BENCHMARK, name)
        filtered_out = selected is not None and name not in selected
        cycles = cycles_per_word(clock, samples.get((name, DEFAULT_BYTES), []), left_out)
        if meta["kind"] == "peer":
            peers.append({**meta, "bench": bench, "filtered_out": filtered_out,
                          "skipped": skips.get(name) if bench is None else None, "cycles_per_word": cycles})
            continue
        program = None if filtered_out else figure_of(WEIGHBITS, name)
        copies = sorted(placed.get(name, {}), key=lambda copy: placements.split(copy)[1])
        test, _, _ = decide.verdict(evidence, name, copies) if program and bench else (None, None, None)
        placement = placements.placement_range(bench, placed.get(name), test["copies"] if test else
                                               decide.placement_tests(evidence, name, copies))
        routine = {**meta, "program": program, "bench": bench, "placement": placement,
                   "ratio": test["ratio"] if test else None, "verdict": test["verdict"] if test else "not compared",
                   "verdict_test": test and {key: value for key, value in test.items() if key != "copies"},
                   "not_compared": None, "explained": True, "filtered_out": filtered_out,
                   "skipped": skips.get(name) if bench is None else None, "cycles_per_word": cycles}
        if test is None:
            routine["not_compared"], routine["explained"] = not_compared(name, program, bench, skips, filtered_out)
        routines.append(routine)

    reference = next((p for p in peers if not p["counts"] and p["bench"]), None)
    counting_peers = [p for p in peers if p["counts"] and p["bench"]]
    fastest = max(counting_peers, key=lambda p: p["bench"]["median_mib_s"]) if counting_peers else None
    for routine in routines:
        rate = routine["bench"]["median_mib_s"] if routine["bench"] else None
        routine["of_read_limit"] = rate / reference["bench"]["median_mib_s"] if rate and reference else None
        routine["of_fastest_peer"] = rate / fastest["bench"]["median_mib_s"] if rate and fastest else None

    measurements = [{"instrument": instrument, "name": name, "size": size, **found,
                     **({"cycles_per_word": cycles_per_word(clock, samples[name, size], left_out)}
                        if instrument == GOOGLE_BENCHMARK else {})}
                    for (instrument, name, size), found in figures.items()
                    if found and not (instrument == WEIGHBITS and selected is not None and name not in selected)]
    measurements.sort(key=lambda m: (INSTRUMENTS.index(m["instrument"]), names.index(m["name"])
                                     if m["name"] in names else len(names), m["size"]))
    sizes = sorted({m["size"] for m in measurements if m["instrument"] == GOOGLE_BENCHMARK})
    levels = levels_of(context)
    rows = placements.note_answer(answer_rows(evidence, entries, measurements, sizes, levels), routines)
    first_program = measured["programs"][0]["report"] if measured["programs"] else None
    result = {
        "units": FORMAT_UNITS,
        "date": date,
        "cpu": cpu,
        "emulator": cpu.get("emulator") or measured.get("emulator"),
        "compiler": first_program["compiler"] if first_program else "",
        "banner": first_program["banner"] if first_program else "",
        "design": measured["design"],
        "rounds": rounds,
        "batches": len(measured["batches"]),
        "program_runs": len(measured["programs"]),
        "seconds": measured.get("seconds"),
        "sampling_seconds": sum(batch["seconds"] for batch in measured["batches"]),
        "budget_spent_seconds": measured.get("budget_spent"),
        "budget_seconds": measured.get("budget_seconds"),
        "stopped": measured.get("stopped"),
        "margin": margin,
        "buffer_bytes": DEFAULT_BYTES,
        "bounds": {"ratio": list(RATIO_BOUNDS), "margin": margin, "confidence": stats.CONFIDENCE,
                   "min_batches": min_batches()},
        "host": {"pinned_cpu": pinned_cpu, "lost": lost, "lost_limit": LOST_LIMIT, "batches_left_out": left_out,
                 "runs_left_out": runs_left_out, "steps": measured.get("steps") or [],
                 "cleared_env": measured.get("cleared_env", []),
                 "warnings": host_warnings(context, measured.get("stderr", [])),
                 "load_avg": [batch["context"].get("load_avg") for batch in measured["batches"]
                              if batch["context"].get("load_avg") is not None]},
        "filter": filter_regex,
        "core_clock": clock,
        "caches": caches(context),
        "routines": routines,
        "peers": peers,
        "read_limit": reference["name"] if reference else None,
        "fastest_peer": fastest["name"] if fastest else None,
        "sizes": sizes,
        "measurements": measurements,
        "answer": rows,
        "levels": reached_levels(entries, levels),
        "contradictions": contradictions(evidence, measurements, entries, sizes),
        "crossovers": crossovers(measurements, entries, sizes),
        "skipped": skips,
        "rates_moved": rates_moved(figures, clock["rounds_mhz"], {r["name"]: r["placement"] for r in routines}),
        "floors": cores.floors(cpu, [{**p, "loop": loops.get(p["name"])} for p in peers]),
        "read_limit_vector_bytes": vector_bytes(context),
        "buffer_offset": buffer_offset(context),
    }
    result["decisions"] = summarise_decisions(rows)
    result["verdict"] = summarise_verdicts(routines, result["decisions"])
    return result


def min_batches():
    """The fewest batches a decision needs before it has an interval."""
    return next(n for n in range(1, 64) if stats.sequence_ranks(n))


def buffer_offset(context):
    """How far past a 64-byte boundary weighbits_bench's counted bytes
    started (--offset); None from a bench that does not say."""
    text = context.get("buffer_offset")
    return int(text) if isinstance(text, str) and text.isdigit() else None


def vector_bytes(context):
    """The width of the read limit's loads as weighbits_bench chose it; None from a bench that does not say."""
    text = context.get("read_limit_vector_bytes")
    return int(text) if isinstance(text, str) and text.isdigit() else None


def caches(context):
    """The CPU's caches as Google Benchmark read them: [{type, level, size, num_sharing}]."""
    found = context.get("caches")
    if not isinstance(found, list):
        return []
    return [{key: cache.get(key) for key in ("type", "level", "size", "num_sharing")}
            for cache in found if isinstance(cache, dict) and isinstance(cache.get("size"), int)]


PART_OF_AVX512 = re.compile(r"lacks AVX-512 [A-Z]+$")


def plain_skips(skips, entries, context):
    """The bench's skip reasons, where no entry of a need whose skip names a
    part of AVX-512 (in the bench's table of needs) runs on this CPU, name
    AVX-512 as a whole: "lacks AVX-512 BW" would suggest that the CPU has
    the rest of it."""
    parts = {row["name"] for row in needs_table(context) if PART_OF_AVX512.search(row.get("skip", ""))}
    wide = [meta for meta in entries.values() if meta["needs"] in parts]
    if not wide or any(meta["runs"] for meta in wide):
        return skips
    return {name: PART_OF_AVX512.sub("lacks AVX-512", why) for name, why in skips.items()}


# Google Benchmark's own warnings, by the context's keys that give them.
DEBUG_LIBRARY, CPU_SCALING = "debug_library", "cpu_scaling"


def host_warnings(context, stderr_lines):
    """Google Benchmark's own warnings, from its context, as keys the words
    name ("debug_library", "cpu_scaling"), then every distinct line the
    programs wrote on standard error: shown once, never dropped."""
    warnings = []
    if str(context.get("library_build_type", "")).lower() == "debug":
        warnings.append(DEBUG_LIBRARY)
    if context.get("cpu_scaling_enabled") is True:
        warnings.append(CPU_SCALING)
    return warnings + [line for line in stderr_lines if line not in warnings]


def summarise_decisions(rows):
    """How the picks ended: {"faster", "equivalent", "undecided"} counts and the undecided ones, [(what, size,
    decision)]."""
    found = decisions_of(rows)
    counts = {outcome: sum(1 for _, _, d in found if d["outcome"] == outcome)
              for outcome in (decide.FASTER, decide.EQUIVALENT, decide.UNDECIDED)}
    return {**counts, "undecided_picks": [{"pick": what, "size": size, **decision} for what, size, decision in found
                                          if decision["outcome"] == decide.UNDECIDED]}


def summarise_verdicts(routines, decisions):
    """The verdicts counted and named, and the exit status: 1 when a routine
    disagrees, 2 when none does but a verdict or a pick is undecided, else 0."""
    groups = {word: [r["name"] for r in routines if r["verdict"] == word]
              for word in (decide.DISAGREES, decide.UNDECIDED, decide.OK)}
    others = [r for r in routines if r["verdict"] not in groups]
    compared = any(groups.values())
    unexplained = [r for r in others if not r["explained"]]
    undecided = groups[decide.UNDECIDED] or decisions[decide.UNDECIDED]
    status = EXIT_DISAGREES if groups[decide.DISAGREES] else EXIT_UNDECIDED if undecided else EXIT_OK
    return {"exit_status": status, "compared": compared, **groups,
            "not_compared": [r["name"] for r in others],
            "nothing_compared": None if compared or not unexplained else
            [{"name": r["name"], **r["not_compared"]} for r in unexplained[:3]]}
