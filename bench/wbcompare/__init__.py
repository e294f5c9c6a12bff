"""bench/compare as a package: weighbits and its Google Benchmark cross-check
side by side, and the answer to "which code counts my buffers fastest here".

The modules, in the order the data flows through them:

    programs      finds the two programs in a build, starts and stops them
    listing       what each run of weighbits_bench will time, as it lists it
    plan          a run's flags, the kinds of run, the budget, the progress line
    host          every reading of the host: the CPU, pinning, /proc/stat
    lost          pure: the time the host took from a step, from those readings
    parse         what the programs print, checked, as plain data
    measure       the instrument: each batch and weighbits run, parsed, the
                  host read around it
    sampler       which batches to time and when to stop: the measurement
    entries       what weighbits_bench says of its entries
    stats         medians, distribution-free intervals, the confidence
                  sequence of a median, the tests on samples
    decide        pure: the decisions on ratios of samples taken side by side
    analyse       pure: the measurement in, the result (schema) out
    schema        the result's fields, as typed data, documented once
    answer        the fastest entry per size and per instruction-set level
    moved         the rates that moved between rounds, and their likely cause
    cores         the cores whose loads and vector pipes are known: the floors
    placements    the copies of each routine's code and their range
    json_format   the --json file: Google Benchmark's format plus our keys,
                  and its reader, which trusts nothing in a file
    write_whole   every output file: its path checked, written whole, its mode kept
    diff_summary  --diff and --summary: the saved files read, their tables printed
    emulation     whether an emulator runs the programs, and which: the build's,
                  or the bench's architecture set against the host's
    correctness_run  under an emulator: each program once, for its counts
    correctness   pure: the counts of every buffer and the skips checked
    correctness_file the --json file of a correctness run, and the counts of
                  any file, which --diff sets beside an emulator's
    report_correctness  a correctness run as text, Markdown and CSV
    layout        names and columns fitted to the terminal's width
    words         the words every output shares: sizes, figures, and the
                  sentences of the answer, decisions, verdicts, read limit
    report        the lines on the run's conditions: machine, clock, host
    report_tables the tables of one run, as data
    report_text   one run as text and Markdown
    report_csv    one run as CSV
    report_diff_summary  the words and tables of --diff and --summary
    chart         what the charts share: marks, axes, legends, encoding
    chart_16k     the chart of the 16 KiB rates
    chart_sweep   the chart of the rates at every size
    chart_cycles  the chart of cycles per word and their floors
    plot          the charts' entry: matplotlib, loaded only when asked for
    cli           the command line, exit statuses and the order of the work

Only programs, listing, host, measure, json_format, write_whole, diff_summary,
emulation, correctness_run and cli touch the outside world; the others are
data in, data out.
"""
import os
import sys

# Exit statuses: a contract with scripts and CI that call bench/compare.
EXIT_OK = 0
EXIT_DISAGREES = 1
EXIT_UNDECIDED = 2  # none disagrees, but a verdict or a pick was not decided within the budget
EXIT_BAD_INPUT = 3
EXIT_INTERRUPTED = 130  # Ctrl-C; SIGTERM and SIGHUP give 128 plus their number, as a shell reports them

MIB = 2**20
WORD_BYTES = 8  # cycles are counted per 64-bit word on every target
DEFAULT_BYTES = 16384  # weighbits' buffer, and weighbits_bench's size without --size
# The two instruments, as the results name them.
WEIGHBITS = "weighbits"
GOOGLE_BENCHMARK = "google-benchmark"

# The most compare reads of one file (--diff, --summary) or of one stream of
# a program's output, so that no input, however large (/dev/zero, a sparse
# file, a program that never stops printing), can take the machine's memory.
# A --json file of a sweep at 3 rounds is some 3 MiB, and weighbits_bench's
# output per run less; this leaves room for many more sizes and rounds.
MAX_READ_MIB = 256
# For the tests: a smaller bound, so that going past it costs them little.
if os.environ.get("WEIGHBITS_COMPARE_MAX_READ_MIB", "").isdigit():
    MAX_READ_MIB = int(os.environ["WEIGHBITS_COMPARE_MAX_READ_MIB"])
MAX_READ_BYTES = MAX_READ_MIB * MIB

BUILD_COMMAND = "cmake --preset release -DBUILD_TESTING=OFF && cmake --build --preset release"


class Failure(Exception):
    """Bad input, a failed program or an output that cannot be written: one
    line for the user, exit status 3."""


def tell(line, stream=None):
    """Writes one line to standard error (or `stream`), for a failure or the
    progress. A line that cannot be written (standard error full or closed)
    is dropped: the exit status still tells, and the stream is pointed at
    the null device, so that the interpreter's own flush at exit cannot fail
    again and change the status."""
    stream = sys.stderr if stream is None else stream
    if stream is None:
        return
    try:
        stream.write(line + "\n")
        stream.flush()
    except (OSError, ValueError):
        silence(stream)


def silence(stream):
    """Points `stream`'s descriptor at the null device, after a failed write."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, stream.fileno())
        os.close(null)
    except (OSError, ValueError, AttributeError):
        pass


def read_bounded(path, shown):
    """The bytes of the file at `path`, at most MAX_READ_BYTES: past them,
    a failure that names the bound, before more is read (a device such as
    /dev/zero has no size to check first)."""
    try:
        with open(path, "rb") as file:
            size = os.fstat(file.fileno()).st_size
            data = file.read(MAX_READ_BYTES + 1) if size <= MAX_READ_BYTES else b""
    except OSError as error:
        raise Failure(f"cannot read {shown}: {error.strerror}")
    if size > MAX_READ_BYTES or len(data) > MAX_READ_BYTES:
        raise Failure(f"{shown} is larger than {MAX_READ_MIB} MiB, the most compare reads of a file")
    return data


PLURALS = {"entry": "entries", "batch": "batches"}


def counted(count, noun):
    """"1 size", "3 sizes", "2 entries"."""
    return f"{count} {noun}" if count == 1 else f"{count} {PLURALS.get(noun, noun + 's')}"
