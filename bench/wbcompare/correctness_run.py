"""A correctness run: where an emulator runs the programs, each runs once,
weighbits and then weighbits_bench at 16 KiB, at its routines' further
copies and at the sizes asked for, with one short repetition each, and
correctness checks their counts. Its outputs hold no rate but the raw
samples in the JSON."""
import datetime
import os

from . import correctness, correctness_file, host, json_format, listing, placements, plan, report_correctness
from .answer import needs_table
from .decide import split_size
from .entries import describe_entries
from .emulation import build_arch
from .parse import parse_bench, parse_report
from .programs import Programs, clean_environment, run as run_program
from .sampler import bench_filter

# One repetition of each entry, short: only its count is wanted.
MIN_TIME = 0.01
# Seconds planned per step, for the progress line: each entry's repetition
# and its start under the emulator; the progress rescales them as steps end.
PROGRAM_SECONDS = 30.0
ENTRY_SECONDS = 0.5
START_SECONDS = 5.0


def bench_args(sizes, extra, filter_regex):
    return ["--benchmark_format=json", f"--benchmark_min_time={MIN_TIME}", "--benchmark_repetitions=1",
            *plan.bench_selection(sizes, extra, filter_regex)]


def steps(listed, placed, extra, filter_regex):
    """(label, kind, arguments, entries) of each bench run: those that select nothing are left out."""
    found = []
    for kind, names in listed.items():
        if names:
            sizes = sorted({split_size(name)[1] for name in names}) if kind != "16k" else []
            found.append((f"weighbits_bench at {'16 KiB' if kind == '16k' else counted_sizes(sizes)}", kind,
                          bench_args(sizes, extra, filter_regex), len(names)))
            if kind == "16k" and placed:
                found.append((f"weighbits_bench at {len(placed)} further copies of the routines' code", "placements",
                              ["--placements", *bench_args((), extra, placed_filter(placed))],
                              len(placed)))
    return found


def placed_filter(placed):
    """The filter of the routines whose copies are `placed`, and of those copies."""
    return bench_filter([*dict.fromkeys(placements.split(name)[0] for name in placed), *placed], "placements")


def counted_sizes(sizes):
    return f"{len(sizes)} sizes" if len(sizes) != 1 else "1 size"


def measure(args, programs, env):
    """weighbits' report and the bench's runs, each run once."""
    sizes = sorted(set(args.size) | (set(listing.sweep_sizes(programs, env)) if args.sweep else set()))
    kinds = {"16k": [], **({"sizes": sizes} if sizes else {})}
    listed = listing.list_runs(programs, env, kinds, args.filter, args.extra)
    placed = listing.list_placements(programs, env, args.filter, args.extra)
    bench_steps = steps(listed, placed, args.extra, args.filter)
    progress = plan.Progress([("correctness run: weighbits", "program", PROGRAM_SECONDS)]
                             + [(f"correctness run: {label}", kind, START_SECONDS + ENTRY_SECONDS * count)
                                for label, kind, _, count in bench_steps], args.quiet)
    name = os.path.basename(programs.program)
    planned = progress.step(0)
    stdout, _ = run_program(programs.command(programs.program), name, plan.timeout_for(planned), env)
    report = parse_report(name, stdout, agree=False)
    progress.finish(0)
    runs, name = [], os.path.basename(programs.bench)
    for index, (_, kind, bench_arguments, _) in enumerate(bench_steps, 1):
        planned = progress.step(index)
        stdout, _ = run_program(programs.command(programs.bench, bench_arguments), name, plan.timeout_for(planned),
                                env)
        runs.append({"kind": kind, **parse_bench(name, stdout)})
        progress.finish(index)
    return report, runs


def result_of(args, emulation, report, runs):
    """The correctness result with what the run was: its emulator, compiler, date and the flags it left unused."""
    context = runs[0]["context"]
    entries = describe_entries(context)
    skip_of = {row["name"]: row.get("skip", "") for row in needs_table(context)}
    emulation = {**emulation, "build_arch": build_arch(context)}
    return {**correctness.check(report, runs, entries, skip_of), "emulation": emulation,
            "cpu": {"model_name": None, "vendor": None, "family": None, "model": None, "stepping": None,
                    "emulator": emulation["emulator"], "emulated_cpu": emulation.get("emulated_cpu"),
                    "source": "emulator"},
            "compiler": report["compiler"], "banner": report["banner"],
            "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
            "filter": args.filter, "plot": args.plot}


def run(args, emulation):
    """The correctness run, measured and checked: (the result, weighbits'
    report, the bench's runs)."""
    if args.pin is not None:
        host.pin(args.pin)
    programs = Programs(args.build)
    env = clean_environment()[0]
    report, runs = measure(args, programs, env)
    return result_of(args, emulation, report, runs), report, runs


def outputs(args, result, report, runs):
    """Every output file asked for, {path: a function that makes its data}, the JSON first."""
    made = {}
    if args.json:
        made[args.json] = ("the JSON", lambda: json_format.dumps(correctness_file.document(result, report, runs)))
    if args.csv:
        made[args.csv] = ("the CSV", lambda: report_correctness.csv_report(result))
    if args.markdown:
        made[args.markdown] = ("the Markdown", lambda: report_correctness.markdown_report(result))
    return made
