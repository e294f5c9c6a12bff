"""Reading what the two programs print: the weighbits report and
weighbits_bench's JSON, with every check of what they print; plain data
out."""
import json
import math
import re

from . import BUILD_COMMAND, DEFAULT_BYTES, MIB, Failure, counted
from .json_format import finite_float, reject_constant

TIME_UNITS = ("ns", "us", "ms", "s")  # Google Benchmark's, which its tools convert
REPORT_LINE = re.compile(r"^(.+):\t(\d+(?:\.\d+)?) M/s\t//(\d+)$")
MEGA = 1e6  # weighbits' M/s are millions of bytes a second
MOST_BITS = DEFAULT_BYTES * 8  # what weighbits' buffer can hold, and so the largest count
COUNT_DIGITS = len(str(MOST_BITS))  # a longer count is past it, and is not converted at all


# ---------------------------------------------------------------- weighbits


def parse_report(name, text, agree=True):
    """The banner, the compiler line and every report line's rate and count.
    Every line counts the same buffer, so every count must be the same
    (unless `agree` is false: a correctness run names the routine that
    differs), and every rate positive: the program rates at least one batch
    over at least half a second."""
    lines = [line.rstrip("\r") for line in text.splitlines()]
    if not lines or not lines[0].startswith("weighbits v"):
        raise Failure(f"{name} printed no weighbits report (its first line is not the banner)")
    compiler = next((line[len("Compiler: "):].strip() for line in lines if line.startswith("Compiler: ")), "")
    rates, counts = {}, {}
    for line in lines[1:]:
        if not line or line.startswith("Compiler: "):
            continue
        match = REPORT_LINE.match(line)
        if not match:
            raise Failure(f"{name} printed a line that is not a report line: {line[:80]!r}")
        routine = match.group(1)
        if routine in rates:
            raise Failure(f"{name} printed {routine} twice: every routine has one line")
        rates[routine] = float(match.group(2))
        counts[routine] = int(match.group(3)) if len(match.group(3)) <= COUNT_DIGITS else MOST_BITS + 1
    if not rates:
        raise Failure(f"{name} printed no report lines")
    slow = next((routine for routine, rate in rates.items() if rate <= 0), None)
    if slow:
        raise Failure(f"{name} printed a rate that is not positive for {slow}: {rates[slow]:.0f} M/s")
    huge = next((routine for routine, rate in rates.items() if not math.isfinite(rate * MEGA)), None)
    if huge:
        raise Failure(f"{name} printed a rate too large for a number for {huge}")
    if agree:
        over = next((routine for routine, count in counts.items() if count > MOST_BITS), None)
        if over:
            raise Failure(f"{name} printed a count above {MOST_BITS} for {over}, the bits of its {DEFAULT_BYTES}-byte "
                          "buffer")
        check_counts(name, counts)
    return {"banner": lines[0].strip(), "compiler": compiler, "rates": rates, "counts": counts}


def check_counts(name, counts):
    """Fails, naming the routine and both counts, when a line's count differs
    from the one most lines give: a routine that counts wrong is never ok."""
    values = list(counts.values())
    common = max(values, key=values.count)  # on a tie, the first line's
    odd = next((routine for routine, count in counts.items() if count != common), None)
    if odd:
        raise Failure(f"{name} printed the count {counts[odd]} for {odd}, but {common} for "
                      f"{counted(values.count(common), 'other routine')}: "
                      "every routine counts the same buffer")


# ---------------------------------------------------------------- weighbits_bench


def parse_bench(name, text):
    """Google Benchmark's JSON, checked: every iteration entry with a string
    name and, unless it is an error (a skip), the times and the finite
    positive rate that Google Benchmark's own tools read from it."""
    try:
        data = json.loads(text, parse_constant=reject_constant, parse_float=finite_float)
    except (ValueError, RecursionError) as error:
        raise Failure(f"{name} printed no valid JSON on standard output ({error}); rebuild it with {BUILD_COMMAND}")
    if not isinstance(data, dict) or not isinstance(data.get("benchmarks"), list):
        raise Failure(f"{name} printed JSON without a \"benchmarks\" list")
    context = data.get("context")
    if not isinstance(context, dict):
        raise Failure(f"{name} printed JSON without a \"context\" object")
    entries = [entry for entry in data["benchmarks"] if checked_entry(name, entry)]
    if not entries and data["benchmarks"]:
        raise Failure(f"{name} printed only aggregates (mean, median, stddev), no repetitions to take samples "
                      "from: leave out --benchmark_report_aggregates_only after --")
    if not entries:
        raise Failure(f"{name} printed no benchmarks")
    return {"benchmarks": entries, "context": context}


def checked_entry(name, entry):
    """True for an iteration entry fit to keep, False for an aggregate;
    anything else is a bench that does not write what Google Benchmark does."""
    if not isinstance(entry, dict):
        raise Failure(f"{name} printed a benchmark that is not an object")
    if entry.get("run_type", "iteration") != "iteration":
        return False
    label = entry.get("run_name", entry.get("name"))
    for key, value in (("name", entry.get("name")), ("run_name", label)):
        if not isinstance(value, str) or not value:
            raise Failure(f"{name} printed a benchmark whose {key} is not a string: {value!r:.60}")
    if entry.get("error_occurred"):
        return True  # a skip: no times and no rate
    for key in ("real_time", "cpu_time", "bytes_per_second"):
        value = entry.get(key)
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value <= 0:
            raise Failure(f"{name} printed a {key} that is not a positive number for {label}: {value!r:.60}")
    if entry["bytes_per_second"] / MIB == 0:
        raise Failure(f"{name} printed a bytes_per_second that is 0 MiB/s for {label}: "
                      f"{entry['bytes_per_second']!r:.60}")
    if entry.get("time_unit") not in TIME_UNITS:
        raise Failure(f"{name} printed a time_unit that Google Benchmark does not write for {label}: "
                      f"{entry.get('time_unit')!r:.60}")
    return True
