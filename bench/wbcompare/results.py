"""The --json file, its writer and its reader, in one place.

A file is a valid Google Benchmark JSON: a "context" and a "benchmarks"
array holding every repetition of every round as Google Benchmark wrote it,
each tagged with its round, so that Google Benchmark's own tools read it.
Our figures sit beside them under our keys, from "format" and "version" on.

Every output that is a file is written whole or not at all: into a
temporary file in the target's directory, renamed over the target once it
is complete. A symbolic link is followed, and its target replaced, so the
link stays a link. What is not a file - a device, a FIFO, anything under
/dev or /proc such as /dev/stdout - is written to directly, as a shell's
redirection would: renaming over it would put a file in its place."""
import json
import math
import os
import stat
import tempfile

from . import Failure
from .analyse import CLOCK_MOVED, moved_between

FORMAT = "weighbits-compare"
VERSION = 2
READS = (1, 2)  # version 1 files, from before samples, are read with n/a for what they lack


def document(result, measured):
    """The file's content: Google Benchmark's context and benchmarks, then ours.

    Skips stay out of "benchmarks": Google Benchmark writes them as errors
    with times of 0, which its tools/compare.py takes for a change of 200%
    and which zero its geometric mean. They are kept under "skipped_benchmarks"."""
    benchmarks, skipped = [], []
    context = {}
    for current in measured["rounds"]:
        for run in current["bench"]:
            context = context or dict(run["context"])
            for entry in run["benchmarks"]:
                tagged = {"run_name": entry["name"], "run_type": "iteration", **entry,
                          "weighbits_round": run["round"] + 1, "weighbits_run": run["kind"]}
                (skipped if entry.get("error_occurred") else benchmarks).append(tagged)
    return {"context": context, "benchmarks": benchmarks, "format": FORMAT, "version": VERSION,
            "skipped_benchmarks": skipped, **result}


def dumps(data):
    try:
        return json.dumps(data, indent=1, allow_nan=False) + "\n"
    except ValueError as error:
        raise Failure(f"a figure is not a number JSON allows ({error}); nothing written")


# ---------------------------------------------------------------- writing


SYSTEM_TREES = ("/dev", "/proc")  # devices and a process's descriptors: never replaced
MAX_LINKS = 40  # as the kernel's bound on the symbolic links of one path


def output_target(path):
    """(the path to write, whether to write to it directly) for an output
    given as `path`: its symbolic links followed one by one, direct when a
    step lies under /dev or /proc or the end is something other than a
    regular file."""
    current = os.path.abspath(path)
    for _ in range(MAX_LINKS):
        if under_system_tree(current) or under_system_tree(os.path.realpath(current)):
            return current, True
        if not os.path.islink(current):
            try:
                return current, not stat.S_ISREG(os.stat(current).st_mode)
            except OSError:
                return current, False  # a new file, or one whose directory check_file_path names
        current = os.path.join(os.path.dirname(current), os.readlink(current))
    raise Failure(f"{path}: too many levels of symbolic links")


def under_system_tree(path):
    return any(path == tree or path.startswith(tree + "/") for tree in SYSTEM_TREES)


def check_file_path(path, flag):
    """Fails at once, before any program runs, when `path` cannot be written:
    a missing directory, a path under a file, a directory in its place."""
    target, direct = output_target(path)
    if os.path.isdir(target):
        raise Failure(f"{flag} {path}: is a directory")
    if direct:
        if not os.access(target, os.W_OK):
            raise Failure(f"{flag} {path}: cannot be written")
        return
    directory = os.path.dirname(target)
    if not os.path.isdir(directory):
        what = "is not a directory" if os.path.exists(directory) else "does not exist"
        raise Failure(f"{flag} {path}: the directory {directory} {what}")
    probe_directory(directory, f"{flag} {path}")


def check_distinct(outputs):
    """Fails when two of the outputs, [(flag, path)], are one file: the
    second would silently replace the first."""
    seen = {}
    for flag, path in outputs:
        target = os.path.realpath(output_target(path)[0])
        if target in seen:
            raise Failure(f"{seen[target]} and {flag} name the same file, {path}: give each output its own")
        seen[target] = flag


def check_plot_directory(path):
    """--plot DIR: DIR may be created when its parent exists; anything else
    in its place, a symbolic link that leads to no directory included, fails."""
    if os.path.isdir(path):
        probe_directory(path, f"--plot {path}")
        return
    parent = os.path.dirname(os.path.abspath(path))
    if os.path.lexists(path) or not os.path.isdir(parent):
        raise Failure(f"--plot {path}: not a directory, and it cannot be created there")
    probe_directory(parent, f"--plot {path}")


def probe_directory(directory, what):
    try:
        handle, probe = tempfile.mkstemp(dir=directory, prefix=".compare-probe-")
        os.close(handle)
        os.remove(probe)
    except OSError as error:
        raise Failure(f"{what}: cannot write in {directory}: {error.strerror}")


def write_output(path, data):
    """Writes an output: a file atomically at the end of its links, anything
    else directly."""
    target, direct = output_target(path)
    if not direct:
        write_atomically(target, data, shown=path)
        return
    payload = data.encode("utf-8") if isinstance(data, str) else data
    try:
        with open(target, "wb") as out:
            out.write(payload)
    except OSError as error:
        raise Failure(f"cannot write {path}: {error.strerror}")


def write_atomically(path, data, shown=None):
    """Writes `data` (text or bytes) to a temporary file beside `path`, then
    renames it over `path`: a reader sees the old file or the whole new one.
    A failure names the path as the user gave it, `shown`."""
    directory = os.path.dirname(os.path.abspath(path))
    payload = data.encode("utf-8") if isinstance(data, str) else data
    temporary = None
    try:
        handle, temporary = tempfile.mkstemp(dir=directory, prefix=f".{os.path.basename(path)}.")
        with os.fdopen(handle, "wb") as out:
            out.write(payload)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
        temporary = None
    except OSError as error:
        raise Failure(f"cannot write {shown or path}: {error.strerror}; the file is as it was")
    finally:
        if temporary:
            try:
                os.remove(temporary)
            except OSError:
                pass


# ---------------------------------------------------------------- reading


def reject_constant(constant):
    raise ValueError(f"{constant} is not a number JSON allows")


def finite_float(text):
    """A JSON number as a float; one too large for a double (1e400) is refused."""
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"{text} is too large for a number")
    return value


def load(path):
    """A --json file, checked field by field, in version 2's shape."""
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file, parse_constant=reject_constant, parse_float=finite_float)
    except OSError as error:
        raise Failure(f"cannot read {path}: {error.strerror}")
    except RecursionError:
        raise Failure(f"{path} is not a bench/compare --json file (it is nested too deep to read)")
    except UnicodeDecodeError:
        raise Failure(f"{path} is not JSON (it is not UTF-8 text)")
    except ValueError as error:
        raise Failure(f"{path} is not JSON ({str(error).splitlines()[0]})")
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise Failure(f"{path} is not a bench/compare --json file (no \"format\": \"{FORMAT}\")")
    if type(data.get("version")) is not int or data["version"] not in READS:
        raise Failure(f"{path} is bench/compare format version {data.get('version')!r:.20}; "
                      f"this script reads versions {', '.join(map(str, READS))}")
    try:
        return checked(data)
    except Unfit as error:
        raise Failure(f"{path} lacks a field it needs or holds the wrong type there: {error}")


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


def need_positive(data, key, where):
    """data[key], a rate: a number above 0."""
    value = need(data, key, NUMBER, where)
    if value <= 0:
        raise Unfit(f"{where}{key} should be a positive number")
    return value


def need_list(data, key, kind, where, optional=False, nulls=False):
    """data[key], a list whose every item is of `kind` (or null, with nulls)."""
    items = need(data, key, list, where, optional)
    for index, item in enumerate(items or []):
        if not (fits(item, kind) or (nulls and item is None)):
            raise Unfit(f"{where}{key}[{index}] should be {KIND_NAMES[kind]}{' or null' if nulls else ''}")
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
    interval = need_list(fig, "ci95_mib_s", NUMBER, where, optional=True)
    if interval is not None and len(interval) != 2:
        raise Unfit(f"{where}ci95_mib_s should be two numbers")
    samples = need_list(fig, "samples_mib_s", NUMBER, where, optional=True)
    need(fig, "samples", int, where, optional=True)
    return {**fig, "median_mib_s": median, "ci95_mib_s": interval, "samples_mib_s": samples}


def checked_clock(clock):
    """The core clock as report.clock_text reads it. A file from before
    "moved" gets it from its readings, so that its text names a clock that
    moved instead of calling it steady."""
    where = "core_clock."
    low, high = (need(clock, key, NUMBER, where, optional=True) for key in ("mhz_min", "mhz_max"))
    if (low is None) != (high is None):
        raise Unfit(f"{where}mhz_min and mhz_max should both be numbers or both null")
    readings = need_list(clock, "readings_mhz", NUMBER, where, optional=True, nulls=True) or []
    if need(clock, "agreed", bool, where, optional=True) is False:
        need_list(clock, "agreed_per_round", bool, where, nulls=True)
    if "moved" not in clock:
        clock["moved"] = moved_between(readings, CLOCK_MOVED)
    moved = need(clock, "moved", dict, where, optional=True)
    if moved is not None:
        need(moved, "by", NUMBER, f"{where}moved.")
        for key in ("low_round", "high_round"):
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
        need(entry, "cycles_per_word", NUMBER, where, optional=True)
        if key == "routines":
            entry["placement"] = checked_placement(need(entry, "placement", dict, where, optional=True),
                                                   f"{where}placement.")


def checked_placement(placement, where):
    """A routine's placement range; None in a file from before placements."""
    if placement is None:
        return None
    need_list(placement, "medians_mib_s", NUMBER, where)
    for key in ("low", "high"):
        need(placement, key, NUMBER, where)
    return placement


def checked_measurements(data):
    """Version 2's figure per instrument, entry and size, which --diff reads."""
    for index, m in enumerate(need(data, "measurements", list, "", optional=True) or []):
        where = f"measurements[{index}]."
        need_object(m, where[:-1])
        for key, kind in (("instrument", str), ("name", str), ("size", int)):
            need(m, key, kind, where)
        data["measurements"][index] = checked_figure(m, 2, where)


def checked(data):
    version = data["version"]
    need(data, "cpu", dict, "")
    for key, kind in (("compiler", str), ("date", str), ("rounds", int)):
        need(data, key, kind, "")
    data["banner"] = need(data, "banner", str, "", optional=True) or ""
    checked_clock(need(data, "core_clock", dict, ""))
    for key in ("routines", "peers"):
        checked_entries(data, key, version)
    if version >= 2:
        checked_measurements(data)
    return data
