"""The command line: what bench/compare takes, the order of the work, and
the exit statuses. Every output path is checked before any program runs;
every file is rendered in memory first and written whole at the end."""
import argparse
import datetime
import os
import re
import signal
import sys

from . import EXIT_BAD_INPUT, EXIT_INTERRUPTED, Failure, analyse, layout, measure, plot, report, results

USAGE = """Sets weighbits and its Google Benchmark cross-check side by side, and
answers which code counts a buffer of each size fastest on this CPU.

    bench/compare [--build build/release] [--rounds 3] [--sweep] [--size N]...
                  [--filter REGEX] [--pin CPU] [--quiet] [--plot DIR] [--json FILE]
                  [--csv FILE] [--markdown FILE] [-- weighbits_bench flags]
    bench/compare --diff A.json B.json
    bench/compare --summary DIR

A round runs weighbits once and weighbits_bench at 16 KiB, then at the sizes
of --sweep and --size. Per routine, the ratio of the medians, weighbits over
Google Benchmark, gets a verdict:

    ok          the ratio lies within 0.90..1.10
    disagrees   it does not, Google Benchmark's 95% interval lies within 5%
                of its median, and every weighbits round lies outside on the
                same side
    unsteady    otherwise: this run cannot tell a disagreement from noise

Exit status: 0 every compared routine ok, 1 one disagrees, 2 none disagrees
but one is unsteady, 3 bad input, a failed program, an unwritable file or
standard output (/dev/full), 130 interrupted. A closed pipe on standard
output (| head -1) ends compare quietly by SIGPIPE, as it does the usual Unix
tools. Routines not compared because the CPU cannot run them (a skip) or
--filter left them out are named in the verdict and fail nothing; when none
is compared and one is missing for another reason (absent from an output),
compare says why and exits with 3.
"""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure(f"{message} (see bench/compare --help)")


def size_argument(text):
    if not text.isdigit() or not 1 <= int(text) <= measure.MAX_BYTES:
        raise argparse.ArgumentTypeError(f"--size takes a number of bytes from 1 to {measure.MAX_BYTES}: {text!r}")
    return int(text)


def parse_args(argv):
    argv = list(argv)
    extra = []
    if "--" in argv:
        extra = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    parser = Parser(prog="bench/compare", description=USAGE, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release", help="build tree holding both programs")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of both instruments (default 3)")
    parser.add_argument("--sweep", action="store_true", help="also time every entry at the sweep's sizes, 64 B..16 MiB")
    parser.add_argument("--size", type=size_argument, action="append", default=[], metavar="N",
                        help="also time every entry at N bytes (1..256 MiB; repeatable)")
    parser.add_argument("--filter", metavar="REGEX", help="only the routines and peers whose names match")
    parser.add_argument("--pin", type=int, metavar="CPU", help="run both programs on this one CPU")
    parser.add_argument("--quiet", action="store_true", help="no progress lines on standard error")
    parser.add_argument("--plot", metavar="DIR", help="write PNG and SVG charts to DIR (needs matplotlib)")
    parser.add_argument("--json", metavar="FILE", help="write every figure and sample as JSON to FILE")
    parser.add_argument("--csv", metavar="FILE", help="write one row per instrument, entry and size to FILE")
    parser.add_argument("--markdown", metavar="FILE", help="also write the tables as Markdown to FILE")
    parser.add_argument("--diff", nargs=2, metavar=("A", "B"), help="compare two --json files; runs nothing")
    parser.add_argument("--summary", metavar="DIR", help="one table over every --json file in DIR; runs nothing")
    args = parser.parse_args(argv)
    args.extra = extra
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    if args.diff and args.summary:
        parser.error("--diff and --summary cannot be used together")
    reading = args.diff or args.summary
    if reading and (args.sweep or args.size or args.plot or args.json or args.csv or args.filter or extra):
        parser.error("--diff and --summary read files only; --sweep, --size, --filter, --plot, --json and --csv "
                     "need a run")
    if args.filter is not None:
        try:
            re.compile(args.filter)
        except re.error as error:
            parser.error(f"--filter {args.filter!r} is not a regular expression: {error}")
    return args


class Written:
    """The files written so far, for the message of an interrupted run."""
    paths = []

    @classmethod
    def text(cls):
        return f"wrote {', '.join(cls.paths)} only" if cls.paths else "no results written"


def read_files(args):
    if args.diff:
        (a, b) = args.diff
        loaded = [results.load(a), results.load(b)]
        lines, found = report.diff_sections(a, loaded[0], b, loaded[1])
    else:
        directory = args.summary
        if not os.path.isdir(directory):
            raise Failure(f"{directory} is not a directory")
        try:
            names = sorted(name for name in os.listdir(directory) if name.endswith(".json"))
        except OSError as error:
            raise Failure(f"cannot list {directory}: {error.strerror}")
        if not names:
            raise Failure(f"{directory} holds no .json file")
        loaded = [results.load(os.path.join(directory, name)) for name in names]
        lines, found = report.summary_sections(names, loaded)
    if args.markdown:
        results.check_file_path(args.markdown, "--markdown")
    emit(report.files_text(lines, found, width=layout.output_width(sys.stdout), names=report.entry_names(*loaded)))
    if args.markdown:
        results.write_atomically(args.markdown, report.files_text(lines, found, markdown=True))
    return 0


def render(args, result, measured, pyplot):
    """Every output in memory, {path: data}, and a chart error if drawing failed."""
    outputs = {}
    if args.json:
        outputs[args.json] = results.dumps(results.document(result, measured))
    if args.csv:
        outputs[args.csv] = report.csv_report(result)
    if args.markdown:
        outputs[args.markdown] = report.markdown_report(result)
    chart_error = None
    if pyplot:
        try:
            charts = plot.render(pyplot, result)
        except Exception as error:  # matplotlib raises many kinds; any of them is one failed chart
            chart_error = f"{type(error).__name__}: {error}"
        else:
            for name, data in charts.items():
                outputs[os.path.join(args.plot, name)] = data
    return outputs, chart_error


def run(args):
    for path, flag in ((args.json, "--json"), (args.csv, "--csv"), (args.markdown, "--markdown")):
        if path:
            results.check_file_path(path, flag)
    if args.plot:
        results.check_plot_directory(args.plot)
    pyplot = plot.load_pyplot() if args.plot else None
    if args.plot and pyplot is None:
        raise Failure(f"--plot needs matplotlib, which {sys.executable} cannot import: "
                      "install Debian's python3-matplotlib (apt-get install python3-matplotlib)")
    if args.pin is not None:
        measure.pin(args.pin)
    programs = measure.Programs(args.build)
    env = measure.clean_environment()[0]
    selected = measure.list_entries(programs, env, args.filter, args.extra)
    sizes = sorted(set(args.size) | (set(measure.sweep_sizes(programs, env)) if args.sweep else set()))
    measured = measure.measure(programs, args.rounds, sizes, args.filter, args.extra, args.quiet,
                               entries_count=len(selected), pinned_cpu=args.pin)
    contexts = [bench_run["context"] for current in measured["rounds"] for bench_run in current["bench"]]
    cpu = (measure.cpu_from_context(contexts[0]) if contexts else None) or measure.cpu_from_cpuinfo()
    result = analyse.analyse(measured, rounds=args.rounds, cpu=cpu, filter_regex=args.filter,
                             selected_names=selected,
                             date=datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
                             pinned_cpu=args.pin)
    why = result["verdict"]["nothing_compared_why"]
    if why:
        raise Failure(f"nothing was compared: {why}")

    outputs, chart_error = render(args, result, measured, pyplot)
    if args.plot:
        os.makedirs(args.plot, exist_ok=True)
    for path, data in outputs.items():
        results.write_atomically(path, data)
        Written.paths.append(path)
    if chart_error:
        raise Failure(f"cannot draw the charts ({chart_error}); {Written.text()}")
    width = layout.output_width(sys.stdout)
    text = report.text_report(result, width)
    if Written.paths:
        text += f"\nwrote {', '.join(Written.paths)}\n"
    emit(layout.wrap_text(text + f"\n{result['verdict']['line']}\n", width))
    return result["verdict"]["exit_status"]


def emit(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def main(argv):
    args = parse_args(argv)
    if args.diff or args.summary:
        return read_files(args)
    return run(args)


def entry(argv=None):
    # A closed pipe ends the run quietly, as it does for the usual Unix tools.
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    # A file size limit (ulimit -f) makes a write fail with EFBIG, reported
    # like any failed write, instead of killing compare half way through a
    # file. The programs get the default back (subprocess restores it).
    if hasattr(signal, "SIGXFSZ"):
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    Written.paths = []
    try:
        return main(sys.argv[1:] if argv is None else argv)
    except Failure as failure:
        print(f"compare: {failure}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except KeyboardInterrupt:
        print(f"compare: interrupted; {Written.text()}", file=sys.stderr)
        return EXIT_INTERRUPTED
    except OSError as error:
        # Standard output that cannot be written (/dev/full, a closed descriptor).
        silence_stdout()
        print(f"compare: cannot write the report: {error.strerror or error}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except Exception as error:  # a defect of compare: still one line, with where it happened
        print(f"compare: internal error, please report it: {type(error).__name__}: {error} "
              f"(at {where(error)})".replace("\n", " "), file=sys.stderr)
        return EXIT_BAD_INPUT


def where(error):
    """File and line where `error` was raised, for a report of a defect."""
    trace = error.__traceback__
    while trace.tb_next:
        trace = trace.tb_next
    return f"{os.path.basename(trace.tb_frame.f_code.co_filename)}:{trace.tb_lineno}"


def silence_stdout():
    """After a failed write, the interpreter's own flush at exit would fail
    again and print a traceback; point standard output at the null device."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
    except (OSError, ValueError):
        pass
