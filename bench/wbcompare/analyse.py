"""From measurements to the result: pure, data in and data out. No I/O, no
globals, no reading of the host; the caller hands in what it read.

The result holds, per instrument, entry and size, every sample with its
median and interval; the verdict on each routine, weighbits against Google
Benchmark; the peers; cycles per word; and the answer per size."""
import json
import re

from . import (DEFAULT_BYTES, EXIT_DISAGREES, EXIT_OK, EXIT_UNSTEADY, GOOGLE_BENCHMARK, MIB, WEIGHBITS, WORD_BYTES,
               Failure, cores, stats)
from . import placements
from .answer import (answer_rows, contradictions, crossovers, answer_summary, level_of, levels_of, needs_table,
                     reached_levels)
from .lost import LOST_LIMIT, kept_out, lost_rounds
from .moved import CLOCK_MOVED, moved_between, rates_moved

FORMAT_UNITS = {
    "rates": "MiB/s (2^20 bytes per second of processor time)",
    "median_mib_s": "MiB/s, the median of the samples",
    "ci95_mib_s": "a distribution-free 95% interval for the median (order statistics), "
                  "null below 6 samples",
    "ratio": "weighbits median / Google Benchmark median, at 16 KiB",
    "lead": "the winner's median / the runner-up's median",
    "cycles_per_word": "core clock cycles per 64-bit word: the median over the samples, "
                       "each at its round's clock reading",
    "of_read_limit": "Google Benchmark median / the read limit's median",
    "of_fastest_peer": "Google Benchmark median / the fastest counting peer's median",
    "by": "the higher value / the lower one, less 1 (a clock or a rate that moved between two rounds)",
    "floors": "core clock cycles per 64-bit word below which this core cannot go",
    "placement": "Google Benchmark's medians at 16 KiB of the routine's own code and of each further copy of it "
                 "at another address (medians_mib_s, own first), their lowest and highest, MiB/s",
    "placement_spread": "the winner's highest placement median / its lowest, at 16 KiB",
    "core_clock_mhz": "MHz", "size": "bytes",
}

RATIO_BOUNDS = (0.90, 1.10)
# Google Benchmark's interval must lie within this of its median before a
# ratio outside the bounds is called a disagreement.
TIGHT = 0.05
INSTRUMENTS = (WEIGHBITS, GOOGLE_BENCHMARK)


def split_size(name):
    """'name/4096' -> ('name', 4096); a name without a size -> (name, DEFAULT_BYTES)."""
    base, slash, size = name.rpartition("/")
    if slash and size.isdigit():
        return base, int(size)
    return name, DEFAULT_BYTES


def entry_meta(e, levels=None):
    """One entry as weighbits_bench describes it, with the level its needs
    put it at on its architecture (`levels`, answer.levels_of)."""
    needs = str(e.get("needs", ""))
    return {"name": e["name"], "kind": str(e.get("kind", "")), "title": str(e.get("title", "")), "needs": needs,
            "level": level_of(needs, levels), "counts": e.get("counts") is not False,
            "runs": e.get("runs") is not False}


def describe_entries(context):
    """What weighbits_bench says of each entry: kind, title, needs, level, counts, runs."""
    entries, levels = context_entries(context), levels_of(context)
    return {e["name"]: entry_meta(e, levels) for e in entries}


def entry_loops(context):
    """Each entry's loop shape as weighbits_bench gives it, None for an entry without one."""
    return {e["name"]: e.get("loop") for e in context_entries(context)}


def context_entries(context):
    """weighbits_bench's list of its entries, from its JSON context, each an object with a name."""
    text = context.get("weighbits_entries")
    try:
        entries = json.loads(text) if isinstance(text, str) else None
    except ValueError:
        entries = None
    if not isinstance(entries, list) or not all(isinstance(e, dict) and isinstance(e.get("name"), str)
                                                for e in entries):
        raise Failure("weighbits_bench's JSON context has no valid \"weighbits_entries\" list; "
                      "rebuild it from this tree")
    return entries


def figure(rounds, left_out=()):
    """The samples of one instrument, entry and size, per round; None when
    no round has one. The rounds numbered in `left_out` (from 1) keep their
    samples under rounds_mib_s but give none to the median."""
    flat = [value for number, samples in enumerate(rounds, 1) if number not in left_out for value in samples]
    if not flat:
        return None
    centre = stats.median(flat)
    interval = stats.median_interval(flat)
    return {"median_mib_s": centre, "ci95_mib_s": list(interval) if interval else None, "samples": len(flat),
            "samples_mib_s": flat, "rounds_mib_s": rounds, "rounds_left_out": list(left_out)}


def collect(measured):
    """Samples per (instrument, name, size), per round, and the bench's skips."""
    rounds = measured["rounds"]
    samples, skips = {}, {}
    for index, current in enumerate(rounds):
        if current["program"]:
            for name, rate in current["program"]["rates"].items():
                samples.setdefault((WEIGHBITS, name, DEFAULT_BYTES), [[] for _ in rounds])[index].append(rate)
        for run in current["bench"]:
            for entry in run["benchmarks"]:
                name, size = split_size(entry.get("run_name") or entry["name"])
                name = placements.own(name) if run["kind"] == "placements" else name
                if entry.get("error_occurred"):
                    skips[name] = str(entry.get("error_message") or "skipped")
                    continue
                key = (GOOGLE_BENCHMARK, name, size)
                samples.setdefault(key, [[] for _ in rounds])[index].append(entry["bytes_per_second"] / MIB)
    return samples, skips


def core_clock(measured):
    """Each round's reading of the core clock, and whether it moved."""
    readings, agreed = [], []
    for current in measured["rounds"]:
        context = current["bench"][0]["context"] if current["bench"] else {}
        try:
            mhz = float(context["core_clock_mhz"])
        except (KeyError, TypeError, ValueError):
            mhz = None
        mhz = mhz if mhz and mhz > 0 else None
        readings.append(mhz)
        agreed.append(str(context.get("core_clock_agreed")).lower() == "true" if mhz else None)
    known = [mhz for mhz in readings if mhz]
    clock = {"readings_mhz": readings, "agreed_per_round": agreed, "mhz_min": None, "mhz_max": None,
             "agreed": None, "moved": None, "why_missing": None}
    if not known:
        clock["why_missing"] = "weighbits_bench reports no core_clock_mhz in its context"
        return clock
    clock.update(mhz_min=min(known), mhz_max=max(known), agreed=all(flag for flag in agreed if flag is not None),
                 moved=moved_between(readings, CLOCK_MOVED))
    return clock


def cycles_per_word(clock, fig):
    """The median over the samples of cycles per 64-bit word, each sample at
    its own round's clock reading."""
    if fig is None:
        return None
    left_out = fig.get("rounds_left_out") or ()
    cycles = [mhz * 1e6 * WORD_BYTES / (rate * MIB)
              for number, (mhz, samples) in enumerate(zip(clock["readings_mhz"], fig["rounds_mib_s"]), 1)
              if mhz and number not in left_out for rate in samples if rate > 0]
    return stats.median(cycles)


def verdict(program, bench, placement=None):
    """(ratio, verdict, why) for one routine at 16 KiB.

    ok: the ratio of medians lies within RATIO_BOUNDS, or weighbits' median
    within those bounds around the routine's placement range (the same code
    at other addresses). disagrees: it does not, Google Benchmark's interval
    is tight (within TIGHT of its median) and every one of weighbits'
    samples lies outside that band on the same side. unsteady: otherwise;
    the why says what was too wide."""
    if program is None or bench is None:
        return None, "not compared", ""
    ratio = program["median_mib_s"] / bench["median_mib_s"]
    within_bounds = RATIO_BOUNDS[0] <= ratio <= RATIO_BOUNDS[1]
    low, high = placements.band(bench, placement, RATIO_BOUNDS)
    if within_bounds or low <= program["median_mib_s"] <= high:
        return ratio, "ok", placements.verdict_why("ok", placement, within_bounds, bench)
    width = stats.relative_halfwidth(bench["ci95_mib_s"] and tuple(bench["ci95_mib_s"]), bench["median_mib_s"])
    if width is None:
        return ratio, "unsteady", (f"Google Benchmark has {bench['samples']} samples, too few for a 95% interval "
                                   f"(it needs {stats.MIN_SAMPLES})")
    if width > TIGHT:
        return ratio, "unsteady", f"Google Benchmark's 95% interval reaches ±{width * 100:.1f}% of its median"
    sides = {"above" if rate > high else "below" if rate < low else "within" for rate in program["samples_mib_s"]}
    if len(sides) == 1 and "within" not in sides:
        return ratio, "disagrees", placements.verdict_why("disagrees", placement, False, bench)
    return ratio, "unsteady", "weighbits' rounds fall on both sides of the " + ("band of its placements" if placement
                                                                                else "bounds")


def not_compared_reason(name, program, bench, skips, filtered_out):
    if filtered_out:
        return "left out by --filter", True
    skip = skips.get(name)
    if program is None and bench is None:
        return (f"not run: Google Benchmark {skip}", True) if skip else ("run by neither program", False)
    if bench is None:
        return (f"only in weighbits; Google Benchmark {skip}", True) if skip else \
            ("only in weighbits: missing from weighbits_bench's output", False)
    return "only in Google Benchmark: missing from weighbits' report", False


def analyse(measured, *, rounds, date, cpu, filter_regex=None, selected_names=None, pinned_cpu=None):
    """The whole result of a measurement; `cpu` is the host's CPU as measure
    read it, used where weighbits_bench does not name it. Under a filter,
    `selected_names` are the names weighbits_bench selected: its own regular
    expressions decide, so weighbits' report is filtered to the same names."""
    first_bench = next((run for current in measured["rounds"] for run in current["bench"]), None)
    if first_bench is None:
        raise Failure("weighbits_bench produced no run")
    context = first_bench["context"]
    entries, loops = describe_entries(context), entry_loops(context)
    samples, skips = collect(measured)
    skips = plain_skips(skips, entries, context)
    clock = core_clock(measured)
    selected = set(selected_names) if filter_regex and selected_names is not None else None
    lost = lost_rounds(measured, pinned_cpu is not None)
    left_out = kept_out(lost)

    figures = {key: figure(per_round, left_out) for key, per_round in samples.items()}
    placed = placements.take(figures, skips)

    def figure_of(instrument, name, size=DEFAULT_BYTES):
        return figures.get((instrument, name, size))

    program_names = [name for current in measured["rounds"] if current["program"]
                     for name in current["program"]["rates"]]
    names = list(dict.fromkeys([*program_names, *entries]))
    routines, peers = [], []
    for name in names:
        meta = entries.get(name) or entry_meta({"name": name, "kind": "routine"})
        bench = figure_of(GOOGLE_BENCHMARK, name)
        filtered_out = selected is not None and name not in selected
        if meta["kind"] == "peer":
            peers.append({**meta, "bench": bench, "filtered_out": filtered_out,
                          "skipped": skips.get(name) if bench is None else None,
                          "cycles_per_word": cycles_per_word(clock, bench)})
            continue
        program = None if filtered_out else figure_of(WEIGHBITS, name)
        placement = placements.placement_range(placed.get(name))
        ratio, word, why = verdict(program, bench, placement)
        explained = True
        if word == "not compared":
            why, explained = not_compared_reason(name, program, bench, skips, filtered_out)
        routines.append({**meta, "program": program, "bench": bench, "placement": placement, "ratio": ratio,
                         "verdict": word, "why": why,
                         "explained": explained, "filtered_out": filtered_out,
                         "skipped": skips.get(name) if bench is None else None,
                         "cycles_per_word": cycles_per_word(clock, bench)})

    reference = next((p for p in peers if not p["counts"] and p["bench"]), None)
    counting_peers = [p for p in peers if p["counts"] and p["bench"]]
    fastest = max(counting_peers, key=lambda p: p["bench"]["median_mib_s"]) if counting_peers else None
    for routine in routines:
        rate = routine["bench"]["median_mib_s"] if routine["bench"] else None
        routine["of_read_limit"] = rate / reference["bench"]["median_mib_s"] if rate and reference else None
        routine["of_fastest_peer"] = rate / fastest["bench"]["median_mib_s"] if rate and fastest else None

    measurements = [{"instrument": instrument, "name": name, "size": size, **found}
                    for (instrument, name, size), found in figures.items()
                    if found and not (instrument == WEIGHBITS and selected is not None and name not in selected)]
    measurements.sort(key=lambda m: (INSTRUMENTS.index(m["instrument"]), names.index(m["name"])
                                     if m["name"] in names else len(names), m["size"]))
    sizes = sorted({m["size"] for m in measurements if m["instrument"] == GOOGLE_BENCHMARK})
    levels = levels_of(context)
    rows = placements.note_answer(answer_rows(measurements, entries, sizes, levels), routines)
    first_program = next((c["program"] for c in measured["rounds"] if c["program"]), None)
    result = {
        "units": FORMAT_UNITS,
        "date": date,
        "cpu": cpu,
        "emulator": cpu.get("emulator") or measured.get("emulator"),
        "compiler": first_program["compiler"] if first_program else "",
        "banner": first_program["banner"] if first_program else "",
        "rounds": rounds,
        "buffer_bytes": DEFAULT_BYTES,
        "bounds": {"ratio": list(RATIO_BOUNDS), "tight_interval": TIGHT, "confidence": stats.CONFIDENCE,
                   "min_samples": stats.MIN_SAMPLES},
        "host": {"pinned_cpu": pinned_cpu, "lost": lost, "lost_limit": LOST_LIMIT, "rounds_left_out": left_out,
                 "steps": measured.get("steps") or [], "cleared_env": measured.get("cleared_env", []),
                 "warnings": host_warnings(context, measured.get("stderr", [])),
                 "load_avg": [run["context"].get("load_avg") for c in measured["rounds"] for run in c["bench"]]},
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
        "answer_summary": answer_summary(rows, entries, filter_regex if selected is not None else None),
        "contradictions": contradictions(measurements, entries, sizes),
        "crossovers": crossovers(measurements, entries, sizes),
        "skipped": skips,
        "rates_moved": rates_moved(figures, clock, {r["name"]: r["placement"] for r in routines}),
        "floors": cores.floors(cpu, [{**p, "loop": loops.get(p["name"])} for p in peers]),
        "read_limit_vector_bytes": vector_bytes(context),
        "buffer_offset": buffer_offset(context),
    }
    result["verdict"] = summarise_verdicts(routines)
    return result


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


# Debian's libbenchmark-dev is such a build. The timed loop is compiled into
# weighbits_bench with this build's own flags; only the library's code
# around it (the timer, the bookkeeping between timings) is unoptimised.
DEBUG_NOTE = ("Google Benchmark: the library was built as DEBUG, as Debian's package is; the timed code is "
              "weighbits_bench's own, built with this build's flags, so only the library's timing around it runs "
              "unoptimised")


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


def host_warnings(context, stderr_lines):
    """Google Benchmark's own warnings, from its context, and every distinct
    line the programs wrote on standard error: shown once, never dropped."""
    warnings = []
    if str(context.get("library_build_type", "")).lower() == "debug":
        warnings.append(DEBUG_NOTE)
    if context.get("cpu_scaling_enabled") is True:
        warnings.append("Google Benchmark: CPU scaling is enabled; the real time measurements may be noisy "
                        "and will incur extra overhead")
    return warnings + [line for line in stderr_lines if line not in warnings]


def summarise_verdicts(routines):
    groups = {word: [r for r in routines if r["verdict"] == word] for word in ("disagrees", "unsteady", "ok")}
    others = [r for r in routines if r["verdict"] not in groups]
    counts = [f"{len(items)} {label}" for items, label in
              ((groups["disagrees"], "disagree"), (groups["unsteady"], "unsteady"), (groups["ok"], "ok"))
              if items]
    if others:
        reasons = sorted({r["why"] for r in others})
        counts.append(f"{len(others)} not compared ({'; '.join(reasons)})")
    line = "verdict: " + (", ".join(counts) if counts else "nothing compared")
    named = [(groups["disagrees"], "disagree"), (groups["unsteady"], "unsteady")]
    if any(items for items, _ in named):
        line += ": " + "; ".join(f"{', '.join(r['name'] for r in items)} {label}" for items, label in named if items)
    if groups["unsteady"] and not groups["disagrees"]:
        line += " (this run cannot tell: pin it with --pin N, stop other load, or run more --rounds)"
    compared = groups["disagrees"] or groups["unsteady"] or groups["ok"]
    status = EXIT_DISAGREES if groups["disagrees"] else EXIT_UNSTEADY if groups["unsteady"] else EXIT_OK
    unexplained = [r for r in others if not r["explained"]]
    return {"line": line, "exit_status": status, "compared": bool(compared),
            "nothing_compared_why": None if compared or not unexplained else
            "; ".join(f"{r['name']}: {r['why']}" for r in unexplained[:3]),
            **{word: [r["name"] for r in items] for word, items in groups.items()},
            "not_compared": [r["name"] for r in others]}
