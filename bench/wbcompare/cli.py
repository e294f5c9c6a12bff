"""The command line: what bench/compare takes, the order of the work, and
the exit statuses. Every output path is checked before any program runs;
once the rounds have run, the JSON of their samples is written first, and
then every other output that can be made, each on its own: a fault in one
is a line of the failure and loses none of the others."""
import argparse
import datetime
import os
import signal
import sys
import time

from . import (EXIT_BAD_INPUT, EXIT_INTERRUPTED, Failure, analyse, correctness_run, decide, diff_summary, emulation,
               host, layout, listing, json_format, lost, measure, plan, plot, report_correctness, report_csv,
               report_text, sampler, silence, tell, words, write_whole)
from .programs import Programs, clean_environment

# A round takes a minute or more (weighbits alone some 30 s), so 1000 rounds
# are most of a day: past any use, and a typing error.
MAX_ROUNDS = 1000
MAX_BUDGET = 86400  # a day of sampling: past any use
MAX_MARGIN = 0.5
MAX_OFFSET = 63  # weighbits_bench --offset: a start within a 64-byte line

USAGE = """Sets weighbits and its Google Benchmark cross-check side by side, and
answers which code counts a buffer of each size fastest on this CPU.

    bench/compare [--build build/release] [--budget SECONDS] [--margin 0.02]
                  [--rounds N] [--sweep] [--size N]... [--offset N]
                  [--filter REGEX] [--pin CPU] [--quiet] [--plot DIR]
                  [--json FILE] [--csv FILE] [--markdown FILE]
                  [-- weighbits_bench flags]
    bench/compare --diff A.json B.json
    bench/compare --summary DIR

weighbits_bench is run in short batches over the entries that some decision
still needs, at 16 KiB and at the sizes of --sweep and --size, until every
decision is made or the budget is spent; weighbits runs once, whole. Each
pick (the fastest at a size, the fastest routine, the fastest without a CPU
check and at each instruction-set level) is the ratio of two entries timed
in the same batches, with a 95% interval that holds however often it is
looked at:

    faster      the interval lies wholly above 1, beyond the margin
    equivalent  it lies within 1 +- the margin (2%): either is as good a choice
    undecided   neither, when the budget was spent

Per routine, weighbits' rate over Google Benchmark's, both in core clock
cycles, gets a verdict:

    ok          the ratio's interval lies within 0.90..1.10, or within those
                bounds around the routine's placement range (its code at
                other addresses)
    disagrees   it lies wholly outside
    undecided   neither, when the budget was spent

--budget bounds the seconds of every batch at every size together (the
default grows with the sizes: 75 s, and 7 s more for each further size);
weighbits' run comes on top. --rounds N times every entry in every batch of
N rounds instead, each one run of weighbits and 8 batches, and never stops
early: a fixed amount of work.

--filter takes weighbits_bench's own regular expressions, as Google
Benchmark's --benchmark_filter does: POSIX extended (egrep's), found
anywhere in a name unless anchored with ^ and $, and a leading - selects
what does not match (--filter -peer, or --filter=-peer). At the sizes of
--sweep and --size every name ends in /BYTES (mpopcnt_array_hak/4096). What
a filter selects is listed before anything is timed. --rounds takes 1 to
1000.

Exit status: 0 every compared routine ok and every pick decided, 1 one
disagrees, 2 none disagrees but a verdict or a pick is undecided, 3 bad
input, a failed program, an output that could not be written (standard
output on /dev/full included; every other output is still written, and the
line names what was not), 130 interrupted by Ctrl-C, 143 by SIGTERM, 129 by
SIGHUP: the running program is stopped and the line says which files were
written, each whole. A closed pipe on standard output (| head -1) ends
compare quietly by SIGPIPE, as it does the usual Unix tools. Routines not
compared because the CPU cannot run them (a skip) or --filter left them out
are named in the verdict and fail nothing; when none is compared and one is
missing for another reason (absent from an output), compare says why and
exits with 3.

Under an emulator (the build's, qemu-aarch64 for an AArch64 build, or one
found because the bench is built for an architecture this host does not
run; Wine runs x86 code on this very CPU and is none), every rate would be
the emulator's: compare runs each program once and checks that every count
agrees with every other of its buffer and that each skip has its reason,
and prints no rate. Exit status 0 when everything agrees, 1 when a count or
a skip does not, each named, 3 as above.

An output that is a file goes where the kernel resolves its path (a ..
after a link leaves the link's target), is replaced whole, at the end of
its symbolic links, and keeps its mode and, where compare may, its owner (a
new one gets the umask's); a device, a FIFO or a path under /proc
(/dev/stdout) is written to directly. Refused before anything runs: two
outputs on one path (the charts' included), a file without write
permission, the file standard output writes to, --markdown on a file that
--diff or --summary reads. Once the batches have run, the JSON is written
first. compare reads at most 256 MiB of a file or of a program's stream.
"""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure(f"{message} (see bench/compare --help)")

    def print_help(self, file=None):
        """The help on standard output, as every program here gives it; one
        that cannot be written there is a failure, not a help on standard
        error."""
        if sys.stdout is None:
            raise Failure("cannot write the help: standard output is closed")
        try:
            sys.stdout.write(self.format_help())
            sys.stdout.flush()
        except OSError as error:
            silence(sys.stdout)
            raise Failure(f"cannot write the help: {error.strerror or error}")


def joined_filter(argv):
    """argv with "--filter -x" as "--filter=-x": a filter's leading - (what
    does not match) would otherwise read as a flag. A value that starts
    with -- stays a flag, so that a missing value is still named."""
    joined, rest = [], list(argv)
    while rest:
        arg = rest.pop(0)
        if arg == "--filter" and rest and rest[0].startswith("-") and not rest[0].startswith("--"):
            arg = f"--filter={rest.pop(0)}"
        joined.append(arg)
    return joined


def size_argument(text):
    if not text.isdigit() or not 1 <= int(text) <= plan.MAX_BYTES:
        raise argparse.ArgumentTypeError(f"--size takes a number of bytes from 1 to {plan.MAX_BYTES}: {text!r}")
    return int(text)


def offset_argument(text):
    if not text.isdigit() or not 0 <= int(text) <= MAX_OFFSET:
        raise argparse.ArgumentTypeError(f"--offset takes a number of bytes from 0 to {MAX_OFFSET}: {text!r}")
    return int(text)


def parse_args(argv):
    argv = list(argv)
    extra = []
    if "--" in argv:
        extra = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    argv = joined_filter(argv)
    parser = Parser(prog="bench/compare", description=USAGE, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release", help="build tree holding both programs")
    parser.add_argument("--budget", type=float, metavar="SECONDS",
                        help="seconds of weighbits_bench's batches at every size together (default 75, and 7 more "
                             "for each size besides 16 KiB)")
    parser.add_argument("--margin", type=float, default=decide.MARGIN,
                        help="a lead within this is equivalent, of no use (default 0.02, 2%%)")
    parser.add_argument("--rounds", type=int, help=f"the fixed design instead: N rounds of everything (at most "
                                                   f"{MAX_ROUNDS}), never stopping early")
    parser.add_argument("--sweep", action="store_true", help="also time every entry at the sweep's sizes, 8 B..16 MiB")
    parser.add_argument("--size", type=size_argument, action="append", default=[], metavar="N",
                        help="also time every entry at N bytes (1..256 MiB; repeatable)")
    parser.add_argument("--offset", type=offset_argument, metavar="N",
                        help="weighbits_bench counts from N bytes past a 64-byte boundary (0..63); weighbits counts "
                             "its own buffer")
    parser.add_argument("--filter", metavar="REGEX", help="only the routines and peers whose names match, as "
                                                          "weighbits_bench matches them (POSIX extended)")
    parser.add_argument("--pin", type=int, metavar="CPU", help="run both programs on this one CPU")
    parser.add_argument("--quiet", action="store_true", help="no progress lines on standard error")
    parser.add_argument("--plot", metavar="DIR", help="write PNG and SVG charts to DIR (needs matplotlib)")
    parser.add_argument("--json", metavar="FILE", help="write every figure and sample as JSON to FILE")
    parser.add_argument("--csv", metavar="FILE", help="write one row per instrument, entry and size to FILE")
    parser.add_argument("--markdown", metavar="FILE", help="also write the tables as Markdown to FILE")
    parser.add_argument("--diff", nargs=2, metavar=("A", "B"), help="compare two --json files; runs nothing")
    parser.add_argument("--summary", metavar="DIR", help="one table over every --json file in DIR; runs nothing")
    args = parser.parse_args(argv)
    # The bench's own flag, before the flags after --, which it passes on as they are.
    args.extra = ([f"--offset={args.offset}"] if args.offset is not None else []) + extra
    if args.rounds is not None and not 1 <= args.rounds <= MAX_ROUNDS:
        parser.error(f"--rounds takes 1 to {MAX_ROUNDS}, not {args.rounds}")
    if args.budget is not None and not 1 <= args.budget <= MAX_BUDGET:
        parser.error(f"--budget takes 1 to {MAX_BUDGET} seconds, not {args.budget:g}")
    if args.budget is not None and args.rounds is not None:
        parser.error("--budget and --rounds cannot be used together: --rounds is a fixed amount of work")
    if not 0 < args.margin <= MAX_MARGIN:
        parser.error(f"--margin takes a fraction above 0 and at most {MAX_MARGIN}, not {args.margin:g}")
    if args.diff and args.summary:
        parser.error("--diff and --summary cannot be used together")
    reading = args.diff or args.summary
    if reading and (args.sweep or args.size or args.plot or args.json or args.csv or args.filter or extra
                    or args.offset is not None or args.budget is not None or args.rounds is not None):
        parser.error("--diff and --summary read files only; --sweep, --size, --offset, --filter, --budget, "
                     "--rounds, --plot, --json and --csv need a run")
    return args


class Written:
    """The files written so far, for the message of an interrupted run."""
    paths = []

    @classmethod
    def text(cls):
        return f"wrote {', '.join(cls.paths)} only" if cls.paths else "no results written"


def made(what, make):
    """make()'s output, or None and the line that says why it failed: a
    defect in one output's code must not cost the others."""
    try:
        return make(), None
    except Failure as failure:
        return None, f"{what}: {failure}"
    except Exception as error:  # a defect of compare: named with where it happened, as entry() names one
        return None, f"cannot make {what} (internal error, please report it: {type(error).__name__}: {error} " \
                     f"at {where(error)})".replace("\n", " ")


def render(args, result, pyplot):
    """Every output but the JSON in memory, {path: data}, and the lines of those that could not be made."""
    rendered, failures = {}, []
    for path, what, make in ((args.csv, "the CSV", lambda: report_csv.csv_report(result)),
                             (args.markdown, "the Markdown", lambda: report_text.markdown_report(result))):
        if path:
            data, failure = made(what, make)
            if failure:
                failures.append(failure)
            else:
                rendered[path] = data
    if pyplot:
        try:
            charts = plot.render(pyplot, result)
        except Exception as error:  # matplotlib raises many kinds; any of them is one failed chart
            failures.append(f"cannot draw the charts ({type(error).__name__}: {error})")
        else:
            for name, data in charts.items():
                rendered[os.path.join(args.plot, name)] = data
    return rendered, failures


def check_outputs(args):
    """Every output path, before any program runs."""
    given = [(flag, path) for flag, path in (("--json", args.json), ("--csv", args.csv),
                                             ("--markdown", args.markdown)) if path]
    for flag, path in given:
        write_whole.check_file_path(path, flag)
    charts = [(f"--plot {args.plot}", os.path.join(args.plot, name)) for name in plot.FILE_NAMES] if args.plot else []
    write_whole.check_distinct(given + charts)
    if args.plot:
        write_whole.check_plot_directory(args.plot)


def write_all(args, rendered):
    """Writes every output that can be written; the failures, one text each."""
    failures = []
    if args.plot:
        try:
            os.makedirs(args.plot, exist_ok=True)
        except OSError as error:
            failures.append(f"cannot create {args.plot}: {error.strerror}")
    return failures + write_files(rendered)


def write_files(rendered):
    """Writes each of {path: data}, noting those written; the failures, one text each."""
    failures = []
    for path, data in rendered.items():
        try:
            write_whole.write_output(path, data)
        except Failure as failure:
            failures.append(str(failure))
        else:
            Written.paths.append(path)
    return failures


def measure_all(args):
    """Lists what each run selects, then samples: (measured, the names
    selected at 16 KiB)."""
    if args.pin is not None:
        host.pin(args.pin)
    programs = Programs(args.build)
    env = clean_environment()[0]
    started = time.monotonic()
    sizes = sorted(set(args.size) | (set(listing.sweep_sizes(programs, env)) if args.sweep else set()))
    listed = listing.list_runs(programs, env, plan.run_kinds(sizes), args.filter, args.extra)
    placed = listing.list_placements(programs, env, args.filter, args.extra)
    instrument = measure.Instrument(programs, args.extra, args.pin)
    budget = None if args.rounds else args.budget or plan.default_budget([s for s in sizes if s != 16384])
    progress = plan.Line(args.quiet)
    found = sampler.Sampler(instrument, sampler.Listed(listed, placed), margin=args.margin, budget=budget,
                            rounds=args.rounds, progress=progress, windows=programs.windows,
                            kept_out=lambda measured: lost.kept_out_of(measured, args.pin is not None))
    measured = found.run()
    measured.update(seconds=time.monotonic() - started, cleared_env=instrument.cleared, stderr=instrument.stderr,
                    emulator=programs.emulated)
    return measured, listed["16k"]


def run(args):
    check_outputs(args)
    emulator = emulation.of_build(Programs(args.build))
    if emulator:
        return correctness(args, emulator)
    pyplot = plot.load_pyplot() if args.plot else None
    if args.plot and pyplot is None:
        raise Failure(f"--plot needs matplotlib, which {sys.executable} cannot import: "
                      "install Debian's python3-matplotlib (apt-get install python3-matplotlib)")
    try:
        measured, selected = measure_all(args)
    except emulation.Found as found:
        if not args.quiet:
            tell(f"compare: weighbits_bench is built for {found.emulation['build_arch']}, which this "
                 f"{found.emulation['host_arch']} host does not run: an emulator runs it, so compare starts again "
                 "as a correctness run")
        return correctness(args, found.emulation)
    try:
        result = analysed(args, measured, selected)
    except Exception as error:
        # The rounds are not lost with the analysis: their samples are written
        # as Google Benchmark's tools read them, and the line says so.
        failures = write_json(args, measured, None, failed(error))
        saved = f"; wrote {args.json}: the rounds' samples only" if Written.paths else ""
        text = str(error) if isinstance(error, Failure) else f"internal error, please report it: {failed(error)}"
        raise Failure("; ".join([text, *failures]) + saved)
    failures = write_json(args, measured, result)
    why = words.nothing_compared_text(result["verdict"])
    if why:
        raise Failure("; ".join([f"nothing was compared: {why}", *failures])
                      + (f"; {Written.text()}" if Written.paths else ""))
    rendered, failures_made = render(args, result, pyplot)
    failures += write_all(args, rendered) + failures_made
    width = layout.output_width(sys.stdout)
    # The report fits `width` already; the lines after it are wrapped alone.
    tail = f"\nwrote {', '.join(Written.paths)}\n" if Written.paths else ""
    report, failure = made("the report", lambda: report_text.text_report(result, width))
    if failure:
        failures.append(failure)
    emit((report or "") + layout.wrap_text(tail + f"\n{words.verdict_line(result)}\n", width))
    if failures:
        raise Failure("; ".join(failures) + (f"; {Written.text()}" if Written.paths else ""))
    return result["verdict"]["exit_status"]


def correctness(args, emulator):
    """Under an emulator, whose rates are its own: each program runs once
    and its counts are checked; the outputs and the report hold no rate."""
    result, report, runs = correctness_run.run(args, emulator)
    rendered, failures = {}, []
    for path, (what, make) in correctness_run.outputs(args, result, report, runs).items():
        data, failure = made(what, make)
        if failure:
            failures.append(failure)
        else:
            rendered[path] = data
    failures += write_files(rendered)
    width = layout.output_width(sys.stdout)
    tail = f"\nwrote {', '.join(Written.paths)}\n" if Written.paths else ""
    emit(report_correctness.text_report(result, width)
         + layout.wrap_text(tail + f"\n{report_correctness.last_line(result)}\n", width))
    if failures:
        raise Failure("; ".join(failures) + (f"; {Written.text()}" if Written.paths else ""))
    return result["exit_status"]


def write_json(args, measured, result, why=None):
    """Writes --json before any other output: the whole file, or, when the
    result is missing (`why`) or cannot be put in JSON, the rounds alone.
    The failures, one text each."""
    if not args.json:
        return []
    data = failure = None
    if result is not None:
        data, failure = made("the JSON", lambda: json_format.dumps(json_format.document(result, measured)))
    if data is None:
        data, rounds_failure = made("the JSON", lambda: json_format.dumps(json_format.rounds_only(measured, why or failure)))
        if data is None:
            return [text for text in (failure, rounds_failure) if text]
    if failure:
        failure += f"; so {args.json} holds the rounds' samples only"
    return ([failure] if failure else []) + write_files({args.json: data})


def analysed(args, measured, selected):
    """The result of the batches: the CPU they measured, the verdicts, the answer."""
    return analyse.analyse(measured, cpu=host.measured_cpu(measured, args.pin), filter_regex=args.filter,
                           selected_names=selected,
                           date=datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
                           pinned_cpu=args.pin, margin=args.margin)


def failed(error):
    """A failure's text: a Failure's own line, a defect's kind, text and place."""
    if isinstance(error, Failure):
        return str(error)
    return f"{type(error).__name__}: {error} (at {where(error)})".replace("\n", " ")


def emit(text):
    if sys.stdout is None:
        raise Failure("cannot write the report: standard output is closed")
    sys.stdout.write(text)
    sys.stdout.flush()


def main(argv):
    args = parse_args(argv)
    if args.diff or args.summary:
        return diff_summary.read_files(args, emit)
    return run(args)


class Stopped(KeyboardInterrupt):
    """SIGTERM or SIGHUP, handled as Ctrl-C is: everything that stops the
    running program and keeps the files whole on Ctrl-C does so here too."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


STOP_SIGNALS = [getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name)]


def stop(number, _frame):
    # Once is enough: a second signal must not cut short the clean-up.
    for each in STOP_SIGNALS + [signal.SIGINT]:
        signal.signal(each, signal.SIG_IGN)
    raise Stopped(number)


def interrupted(error):
    """The line and the exit status for Ctrl-C (130) or another stop signal (128 + its number)."""
    number = getattr(error, "number", None)
    if number is None:
        tell(f"compare: interrupted; {Written.text()}")
        return EXIT_INTERRUPTED
    tell(f"compare: interrupted by {signal.Signals(number).name}; {Written.text()}")
    return 128 + number


def entry(argv=None):
    # A closed pipe ends the run quietly, as it does for the usual Unix tools.
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    # A file size limit (ulimit -f) makes a write fail with EFBIG, reported
    # like any failed write, instead of killing compare half way through a
    # file. The programs get the default back (subprocess restores it).
    if hasattr(signal, "SIGXFSZ"):
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    for number in STOP_SIGNALS:
        signal.signal(number, stop)
    Written.paths = []
    try:
        return main(sys.argv[1:] if argv is None else argv)
    except Failure as failure:
        tell(f"compare: {failure}")
        return EXIT_BAD_INPUT
    except KeyboardInterrupt as error:
        return interrupted(error)
    except OSError as error:
        # Standard output that cannot be written (/dev/full, a closed descriptor).
        silence(sys.stdout)
        tell(f"compare: cannot write the report: {error.strerror or error}")
        return EXIT_BAD_INPUT
    except RecursionError as error:
        tell(f"compare: input nested too deep to read ({error})")
        return EXIT_BAD_INPUT
    except MemoryError:
        tell("compare: out of memory (is a limit such as ulimit -v set below what the run needs?)")
        return EXIT_BAD_INPUT
    except Exception as error:  # a defect of compare: still one line, with where it happened
        tell(f"compare: internal error, please report it: {type(error).__name__}: {error} "
             f"(at {where(error)})".replace("\n", " "))
        return EXIT_BAD_INPUT


def where(error):
    """File and line where `error` was raised, for a report of a defect."""
    trace = error.__traceback__
    while trace.tb_next:
        trace = trace.tb_next
    return f"{os.path.basename(trace.tb_frame.f_code.co_filename)}:{trace.tb_lineno}"
