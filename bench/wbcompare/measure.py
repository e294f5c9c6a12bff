"""A measurement's rounds: every step of the plan run in turn, its output
parsed and the host read around it, into plain data for analyse."""
import os

from . import placements
from .analyse import describe_entries
from .emulation import check_native
from .host import host_reading, step_host
from .parse import parse_bench, parse_report
from .plan import Progress, bench_args, plan, timeout_for
from .programs import clean_environment, run


def measure(programs, rounds, sizes, filter_regex=None, extra=(), quiet=False, entries_count=22, skip=(),
            pinned_cpu=None, placed=()):
    """Every round's runs, with the placements `placed` (list_placements)
    in each. Returns {"rounds": [{"program": report, "bench": [run...]}],
    "steps": [...], "cleared_env": [...], "stderr": [...], "emulator": the
    emulator's name or None (Programs.emulated)}; a bench run is
    {"kind", "round", "benchmarks", "context"}, a step {"round", "kind",
    **step_host} read on the pinned CPU, or on every CPU unpinned."""
    env, cleared = clean_environment()
    steps = plan(rounds, sizes, entries_count, programs.windows, skip, placed)
    progress = Progress([(label, kind, seconds) for _, label, kind, _, seconds in steps], quiet)
    measured = {"rounds": [{"program": None, "bench": []} for _ in range(rounds)], "steps": [],
                "cleared_env": cleared, "stderr": [], "emulator": programs.emulated}
    for index, (round_index, _, kind, step_sizes, _) in enumerate(steps):
        planned = progress.step(index)
        before = host_reading(pinned_cpu)
        current = measured["rounds"][round_index]
        if kind == "program":
            name = os.path.basename(programs.program)
            stdout, stderr = run(programs.command(programs.program), name, timeout_for(planned), env)
            current["program"] = parse_report(name, stdout)
        else:
            name = os.path.basename(programs.bench)
            if kind == "placements":
                args = ["--placements", *bench_args(kind, (), extra, placements.bench_filter(placed), programs.windows)]
            else:
                args = bench_args(kind, step_sizes, extra, filter_regex, programs.windows)
            stdout, stderr = run(programs.command(programs.bench, args), name, timeout_for(planned), env)
            current["bench"].append({"kind": kind, "round": round_index, **parse_bench(name, stdout)})
            describe_entries(current["bench"][-1]["context"])  # a stale build fails now, not after every round
            check_native(current["bench"][-1]["context"])  # an emulator the build does not name, found here
        measured["steps"].append({"round": round_index, "kind": kind, **step_host(before, host_reading(pinned_cpu))})
        for line in stderr.splitlines():
            line = line.strip()
            if line and line not in measured["stderr"]:
                measured["stderr"].append(line)
        progress.finish(index)
    return measured
