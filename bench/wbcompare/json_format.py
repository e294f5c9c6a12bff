"""The --json file, its writer and its reader, in one place.

A file is a valid Google Benchmark JSON: a "context" and a "benchmarks"
array holding every repetition of every round as Google Benchmark wrote it,
each tagged with its round, so that Google Benchmark's own tools read it.
Our figures sit beside them under our keys, from "format" and "version" on.

The reader takes every version this script has written, checks each field
it reads (every number finite, every rate above 0) and gives each string
its control characters escaped, so that a crafted file can neither crash
--diff and --summary nor drive the terminal they print to. (write_whole
writes the files.)"""
import json
import math
import re
import unicodedata

from . import Failure, read_bounded, words
from .moved import CLOCK_MOVED, moved_between

FORMAT = "weighbits-compare"
VERSION = 4
# Version 1 files, from before samples, are read with n/a for what they
# lack; version 2 files name the entry of each level of an answer row, where
# version 3 gives it with its runner-up, its lead and its noise verdict, and
# version 4 (the sampler's batches) with its decision besides.
READS = (1, 2, 3, 4)
OUTCOMES = ("faster", "equivalent", "undecided")


def document(result, measured):
    """The file's content: Google Benchmark's context and benchmarks, then
    ours; "emulator" names the emulator the programs ran under (null on the
    CPU itself). Every repetition is tagged with its batch, its round and its
    kind of run; "batch_runs" and "weighbits_runs" give each batch and each
    weighbits run, with its clock reading, its start and its seconds. The
    result's sentences are added as the reports say them (words).

    Skips stay out of "benchmarks": Google Benchmark writes them as errors
    with times of 0, which its tools/compare.py takes for a change of 200%
    and which zero its geometric mean. They are kept under "skipped_benchmarks"."""
    benchmarks, skipped = [], []
    context = {}
    for batch in measured["batches"]:
        context = context or dict(batch["context"])
        for entry in batch["benchmarks"]:
            tagged = {"run_name": entry["name"], "run_type": "iteration", **entry,
                      "weighbits_batch": batch["batch"], "weighbits_round": batch["round"],
                      "weighbits_run": batch["kind"]}
            (skipped if entry.get("error_occurred") else benchmarks).append(tagged)
    runs = [{key: batch.get(key) for key in ("batch", "round", "kind", "entries", "repetitions", "min_time",
                                             "started", "seconds")}
            | {"core_clock_mhz": batch["context"].get("core_clock_mhz"),
               "core_clock_agreed": batch["context"].get("core_clock_agreed")} for batch in measured["batches"]]
    programs = [{key: run.get(key) for key in ("run", "round", "after_batches", "started", "seconds")}
                | {"rates_mib_s": run["report"]["rates"], "counts": run["report"].get("counts")}
                for run in measured["programs"]]
    return {"context": context, "benchmarks": benchmarks, "format": FORMAT, "version": VERSION,
            "skipped_benchmarks": skipped, "emulator": measured.get("emulator"), "batch_runs": runs,
            "weighbits_runs": programs, **with_words(result)}


def with_words(result):
    """The result with the sentences the reports say: the answer line, the
    verdict line, each routine's why and each crossover's text."""
    if "routines" not in result:
        return result
    return {**result, "answer_summary": words.answer_line(result),
            "verdict": {**result["verdict"], "line": words.verdict_line(result)},
            "routines": [{**r, "why": words.verdict_why(r)} for r in result["routines"]],
            "crossovers": [{**c, "text": words.crossover_text(c)} for c in result["crossovers"]]}


def rounds_only(measured, why):
    """The file of rounds that ran when a later step failed: Google
    Benchmark's part whole, so that no sample is lost, and why ours is
    missing under "failed_after_rounds"."""
    return document({"failed_after_rounds": why}, measured)


def dumps(data):
    try:
        return json.dumps(data, indent=1, allow_nan=False) + "\n"
    except ValueError as error:
        raise Failure(f"a figure is not a number JSON allows ({error})")


# ---------------------------------------------------------------- reading


def reject_constant(constant):
    raise ValueError(f"{constant} is not a number JSON allows")


def finite_float(text):
    """A JSON number as a float; one too large for a double (1e400) is refused."""
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"{clipped(text)} is too large for a number")
    return value


def finite_int(text):
    """A JSON integer, kept an integer, but refused where a double cannot
    hold it (400 digits): every figure is computed with as a float."""
    value = int(text)
    try:
        float(value)
    except OverflowError:
        raise ValueError(f"{clipped(text)} is too large for a number")
    return value


def clipped(text, most=20):
    return text if len(text) <= most else f"{text[:most]}... ({len(text)} digits)"


# Characters a terminal may act on instead of showing: controls such as ESC,
# format characters such as a right-to-left override, line separators.
HIDDEN = {"Cc", "Cf", "Cs", "Zl", "Zp"}


def escaped(text):
    """`text` with every character a terminal would act on written out as
    Python writes it (\x1b, \u202e), for display; the rest as it is."""
    return "".join(escape_one(char) if unicodedata.category(char) in HIDDEN else char for char in text)


def escape_one(char):
    code = ord(char)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}"


def escape_strings(data):
    """Every string value in `data` escaped in place, by a walk that needs
    no recursion however deep the file nests."""
    pending = [data]
    while pending:
        node = pending.pop()
        slots = node.items() if isinstance(node, dict) else enumerate(node)
        for key, value in list(slots):
            if isinstance(value, str):
                node[key] = escaped(value)
            elif isinstance(value, (dict, list)):
                pending.append(value)


class Foreign(Failure):
    """A file that is not one of compare's: JSON of another program (Google
    Benchmark's own), or no JSON and no mark of compare's, which --summary
    leaves out."""


FORMAT_MARK = re.compile(rb'"format"\s*:\s*"' + FORMAT.encode() + rb'"')


def unreadable(raw):
    """The failure for a file that cannot be read as JSON: compare's own,
    damaged, where it carries compare's format; else a foreign file."""
    return Failure if FORMAT_MARK.search(raw) else Foreign


def load(path):
    """A --json file, checked field by field, in version 4's shape, its
    strings escaped for display."""
    shown = escaped(path)
    raw = read_bounded(path, shown)
    try:
        data = json.loads(raw.decode("utf-8"), parse_constant=reject_constant, parse_float=finite_float,
                          parse_int=finite_int)
    except RecursionError:
        raise unreadable(raw)(f"{shown} is not a bench/compare --json file (it is nested too deep to read)")
    except UnicodeDecodeError:
        raise unreadable(raw)(f"{shown} is not JSON (it is not UTF-8 text)")
    except ValueError as error:
        raise unreadable(raw)(f"{shown} is not JSON ({escaped(str(error).splitlines()[0])})")
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise Foreign(f"{shown} is not a bench/compare --json file (no \"format\": \"{FORMAT}\")")
    from . import correctness_file  # a correctness run's file, read with this module's checks
    if correctness_file.is_correctness(data):
        escape_strings(data)
        try:
            return correctness_file.checked(data)
        except Unfit as error:
            raise Failure(f"{shown} lacks a field it needs or holds the wrong type there: {error}")
    if type(data.get("version")) is not int or data["version"] not in READS:
        raise Failure(f"{shown} is bench/compare format version {escaped(repr(data.get('version')))[:20]}; "
                      f"this script reads versions {', '.join(map(str, READS))}")
    escape_strings(data)
    why = data.get("failed_after_rounds")
    if why is not None:
        raise Failure(f"{shown} holds the rounds' samples only, as Google Benchmark's tools read them: compare "
                      f"failed after the rounds ({why if isinstance(why, str) else 'no reason given'})")
    try:
        return checked(data)
    except Unfit as error:
        raise Failure(f"{shown} lacks a field it needs or holds the wrong type there: {error}")


class Unfit(Exception):
    """A field of a file that is missing or of the wrong type: where, and what it should be."""


NUMBER = (int, float)
KIND_NAMES = {dict: "an object", list: "a list", str: "a string", int: "an integer", bool: "true or false",
              NUMBER: "a number"}


def fits(value, kind):
    """isinstance, but true and false are no numbers."""
    return isinstance(value, kind) and not (isinstance(value, bool) and kind is not bool)


def need(data, key, kind, where, optional=False):
    """data[key], of `kind`; None when optional and missing or null."""
    value = data.get(key)
    if value is None:
        if optional:
            return None
        raise Unfit(f"{where}{key} is missing")
    if not fits(value, kind):
        raise Unfit(f"{where}{key} should be {KIND_NAMES[kind]}")
    return value


def need_positive(data, key, where, optional=False, kind=NUMBER):
    """data[key], a rate or a count: a number above 0."""
    value = need(data, key, kind, where, optional)
    if value is not None and value <= 0:
        raise Unfit(f"{where}{key} should be a positive number")
    return value


def need_list(data, key, kind, where, optional=False, nulls=False, positive=False):
    """data[key], a list whose every item is of `kind` (or null, with nulls),
    and above 0 with `positive`."""
    items = need(data, key, list, where, optional)
    for index, item in enumerate(items or []):
        if not (fits(item, kind) or (nulls and item is None)):
            raise Unfit(f"{where}{key}[{index}] should be {KIND_NAMES[kind]}{' or null' if nulls else ''}")
        if positive and item is not None and item <= 0:
            raise Unfit(f"{where}{key}[{index}] should be a positive number")
    return items


def need_object(item, where):
    if not isinstance(item, dict):
        raise Unfit(f"{where} should be an object")
    return item


def checked_figure(fig, version, where):
    """One instrument's figure; version 1 had a best and per-round rates, no samples."""
    if fig is None:
        return None
    if version == 1:
        best = need_positive(fig, "best_mib_s", where)
        return {"median_mib_s": best, "ci95_mib_s": None, "samples": None, "samples_mib_s": None,
                "rounds_mib_s": None, "best_only": True}
    median = need_positive(fig, "median_mib_s", where)
    interval = need_list(fig, "ci95_mib_s", NUMBER, where, optional=True, positive=True)
    if interval is not None and len(interval) != 2:
        raise Unfit(f"{where}ci95_mib_s should be two numbers")
    samples = need_list(fig, "samples_mib_s", NUMBER, where, optional=True, positive=True)
    need(fig, "samples", int, where, optional=True)
    return {**fig, "median_mib_s": median, "ci95_mib_s": interval, "samples_mib_s": samples}


def checked_clock(clock):
    """The core clock as report.clock_text reads it. A file from before
    "moved" gets it from its readings, so that its text names a clock that
    moved instead of calling it steady."""
    where = "core_clock."
    low, high = (need_positive(clock, key, where, optional=True) for key in ("mhz_min", "mhz_max"))
    if (low is None) != (high is None):
        raise Unfit(f"{where}mhz_min and mhz_max should both be numbers or both null")
    readings = need_list(clock, "readings_mhz", NUMBER, where, optional=True, nulls=True, positive=True) or []
    per = "batch" if "agreed_per_batch" in clock else "round"
    if need(clock, "agreed", bool, where, optional=True) is False:
        need_list(clock, f"agreed_per_{per}", bool, where, nulls=True)
        if per == "batch":
            need_list(clock, "batches", int, where)
    if "moved" not in clock:
        clock["moved"] = moved_between(readings, CLOCK_MOVED)
    moved = need(clock, "moved", dict, where, optional=True)
    if moved is not None:
        need(moved, "by", NUMBER, f"{where}moved.")
        for key in (f"low_{per}", f"high_{per}"):
            need(moved, key, int, f"{where}moved.")
    return clock


def checked_entries(data, key, version):
    instruments = ("program", "bench") if key == "routines" else ("bench",)
    for index, entry in enumerate(need(data, key, list, "")):
        where = f"{key}[{index}]."
        need_object(entry, where[:-1])
        need(entry, "name", str, where)
        for instrument in instruments:
            fig = need(entry, instrument, dict, where, optional=True)
            entry[instrument] = checked_figure(fig, version, f"{where}{instrument}.")
        need_positive(entry, "cycles_per_word", where, optional=True)
        if key == "routines":
            entry["placement"] = checked_placement(need(entry, "placement", dict, where, optional=True),
                                                   f"{where}placement.")


def checked_placement(placement, where):
    """A routine's placement range; None in a file from before placements."""
    if placement is None:
        return None
    need_list(placement, "medians_mib_s", NUMBER, where, positive=True)
    for key in ("low", "high"):
        need_positive(placement, key, where)
    return placement


def checked_measurements(data):
    """The figure per instrument, entry and size (from version 2 on), which --diff reads."""
    for index, m in enumerate(need(data, "measurements", list, "", optional=True) or []):
        where = f"measurements[{index}]."
        need_object(m, where[:-1])
        for key, kind in (("instrument", str), ("name", str)):
            need(m, key, kind, where)
        need_positive(m, "size", where, kind=int)
        data["measurements"][index] = checked_figure(m, 2, where)


def checked_levels(data):
    """Each answer row's entry per level as an object. A version 2 file names
    the entry alone: its other fields are null (not known), as in a row
    without a runner-up."""
    for index, row in enumerate(need(data, "answer", list, "", optional=True) or []):
        where = f"answer[{index}]."
        need_object(row, where[:-1])
        levels = need(row, "levels", dict, where, optional=True) or {}
        for level, pick in levels.items():
            if isinstance(pick, str):
                levels[level] = pick = {"entry": pick, "runner_up": None, "lead": None, "beyond_noise": None}
            at = f"{where}levels.{level}"
            need_object(pick, at)
            need(pick, "entry", str, f"{at}.")
            need(pick, "runner_up", str, f"{at}.", optional=True)
            need_positive(pick, "lead", f"{at}.", optional=True)
            need(pick, "beyond_noise", bool, f"{at}.", optional=True)
            checked_decision(need(pick, "decision", dict, f"{at}.", optional=True), f"{at}.decision.")
        checked_decision(need(row, "decision", dict, where, optional=True), f"{where}decision.")


def checked_decision(decision, where):
    """A pick's decision (version 4): its outcome, ratio and interval."""
    if decision is None:
        return
    outcome = decision.get("outcome")
    if outcome is not None and outcome not in OUTCOMES:
        raise Unfit(f"{where}outcome should be one of {', '.join(OUTCOMES)}")
    need_positive(decision, "ratio", where, optional=True)
    interval = need_list(decision, "interval", NUMBER, where, optional=True, positive=True)
    if interval is not None and len(interval) != 2:
        raise Unfit(f"{where}interval should be two numbers")


def checked_emulator(data):
    """The emulator the rates are a measure of, or None on a CPU: the top
    level's key, else the CPU's (a file from before either: a CPU)."""
    emulator = need(data, "emulator", str, "", optional=True) or need(data["cpu"], "emulator", str, "cpu.",
                                                                        optional=True)
    data["emulator"] = data["cpu"]["emulator"] = emulator or None


def checked(data):
    version = data["version"]
    need(data, "cpu", dict, "")
    for key, kind in (("compiler", str), ("date", str)):
        need(data, key, kind, "")
    need_positive(data, "rounds", "", kind=int)
    data["banner"] = need(data, "banner", str, "", optional=True) or ""
    checked_clock(need(data, "core_clock", dict, ""))
    for key in ("routines", "peers"):
        checked_entries(data, key, version)
    if version >= 2:
        checked_measurements(data)
        checked_levels(data)
    checked_emulator(data)
    return data
