"""What each run of weighbits_bench will time, as the program lists it:
the names per run, the placements and the sweep's sizes, with the checks
of what --filter and the flags after -- select, made before anything is
timed."""
import os

from . import BUILD_COMMAND, Failure, placements
from .decide import split_size
from .plan import bench_selection
from .programs import execute, last_said, run

LIST_SECONDS = 120  # a listing starts the program and prints names: seconds, even under Wine
# A listing needs no core clock reading, which takes a few tenths of a second each time.
LIST_FLAGS = ["--benchmark_list_tests=true", "--no-core-clock"]


def listed_names(programs, env, args, filter_regex=None):
    """weighbits_bench's exit status, the names it lists with `args` (none
    when it failed) and its standard error. A listing that takes past its
    time names the filter, whose matching a costly expression can stall."""
    suspect = f"--filter {filter_regex!r}" if filter_regex else None
    status, stdout, stderr = execute(programs.command(programs.bench, [*LIST_FLAGS, *args]),
                                     os.path.basename(programs.bench), LIST_SECONDS, env, suspect)
    names = [line.strip() for line in stdout.splitlines() if line.strip()] if status == 0 else []
    return status, names, stderr


def list_runs(programs, env, kinds, filter_regex=None, extra=()):
    """{kind: the names that run of weighbits_bench will time}, as the
    program lists them with that run's own flags, --filter and the flags
    after -- included: its own regular expressions decide what a filter
    selects, at every size. A run that selects nothing is left out of the
    rounds. Fails before anything is timed when no run selects anything,
    when sizes were asked for and none is selected there, and when flags
    after -- would have the 16 KiB run time other sizes."""
    listed, said = {}, ""
    for kind, sizes in kinds.items():
        status, listed[kind], stderr = listed_names(programs, env, bench_selection(sizes, extra, filter_regex),
                                                     filter_regex)
        said = said or last_said(stderr, " (it said: {})")
        if status != 0 and not filter_regex:
            raise Failure(f"{programs.bench} cannot list its benchmarks (exit status {status}){said}; "
                          f"rebuild it with {BUILD_COMMAND}")
    if not any(listed.values()):
        if filter_regex:
            raise Failure(f"--filter {filter_regex!r} selects none of weighbits_bench's routines and peers{said}")
        raise Failure(f"{programs.bench} lists no benchmarks{said}; rebuild it with {BUILD_COMMAND}")
    sized = [kind for kind in listed if kind != "16k"]
    if sized and not any(listed[kind] for kind in sized):
        example = f"{listed['16k'][0]}/{kinds[sized[0]][0]}"
        raise Failure(f"--filter {filter_regex!r} selects nothing at the sizes of --size and --sweep, where every "
                      f"name ends in /BYTES ({example}); end it with (/[0-9]+)?$ to select at every size")
    resized = [name for name in listed["16k"] if split_size(name)[0] != name]
    if resized:
        raise Failure(f"the flags after -- have the 16 KiB run time other sizes ({resized[0]}), which leaves the "
                      "verdicts without their samples: give --size and --sweep to compare instead")
    return listed


def list_placements(programs, env, filter_regex=None, extra=()):
    """The placements of the routines --filter selects at 16 KiB, as
    weighbits_bench --placements lists them; none from a build that has none
    (MSVC, LTO), from a bench older than the flag, or where the filter
    selects nothing at 16 KiB."""
    _, names, _ = listed_names(programs, env, ["--placements", *bench_selection((), extra, filter_regex)],
                               filter_regex)
    return [name for name in names if placements.split(name)[1] is not None]


def sweep_sizes(programs, env):
    """The sizes that weighbits_bench --sweep times, as the program lists them."""
    stdout, _ = run(programs.command(programs.bench, ["--sweep", *LIST_FLAGS]),
                    os.path.basename(programs.bench), LIST_SECONDS, env)
    sizes = sorted({split_size(line.strip())[1] for line in stdout.splitlines() if "/" in line})
    if not sizes:
        raise Failure(f"{programs.bench} --sweep lists no sizes")
    return sizes
