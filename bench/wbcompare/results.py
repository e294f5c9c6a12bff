"""The --json file, its writer and its reader, in one place.

A file is a valid Google Benchmark JSON: a "context" and a "benchmarks"
array holding every repetition of every round as Google Benchmark wrote it,
each tagged with its round, so that Google Benchmark's own tools read it.
Our figures sit beside them under our keys, from "format" and "version" on.

Every output is written whole or not at all: into a temporary file in the
target's directory, renamed over the target once it is complete."""
import json
import math
import os
import tempfile

from . import Failure

FORMAT = "weighbits-compare"
VERSION = 2
READS = (1, 2)  # version 1 files, from before samples, are read with n/a for what they lack


def document(result, measured):
    """The file's content: Google Benchmark's context and benchmarks, then ours."""
    benchmarks = []
    context = {}
    for current in measured["rounds"]:
        for run in current["bench"]:
            context = context or dict(run["context"])
            for entry in run["benchmarks"]:
                benchmarks.append({**entry, "weighbits_round": run["round"] + 1, "weighbits_run": run["kind"]})
    return {"context": context, "benchmarks": benchmarks, "format": FORMAT, "version": VERSION, **result}


def dumps(data):
    try:
        return json.dumps(data, indent=1, allow_nan=False) + "\n"
    except ValueError as error:
        raise Failure(f"a figure is not a number JSON allows ({error}); nothing written")


# ---------------------------------------------------------------- writing


def check_file_path(path, flag):
    """Fails at once, before any program runs, when `path` cannot be written:
    a missing directory, a path under a file, a directory in its place."""
    directory = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise Failure(f"{flag} {path}: is a directory")
    if not os.path.isdir(directory):
        what = "is not a directory" if os.path.exists(directory) else "does not exist"
        raise Failure(f"{flag} {path}: the directory {directory} {what}")
    probe_directory(directory, f"{flag} {path}")


def check_plot_directory(path):
    """--plot DIR: DIR may be created when its parent exists."""
    if os.path.isdir(path):
        probe_directory(path, f"--plot {path}")
        return
    parent = os.path.dirname(os.path.abspath(path))
    if os.path.exists(path) or not os.path.isdir(parent):
        raise Failure(f"--plot {path}: not a directory, and it cannot be created there")
    probe_directory(parent, f"--plot {path}")


def probe_directory(directory, what):
    try:
        handle, probe = tempfile.mkstemp(dir=directory, prefix=".compare-probe-")
        os.close(handle)
        os.remove(probe)
    except OSError as error:
        raise Failure(f"{what}: cannot write in {directory}: {error.strerror}")


def write_atomically(path, data):
    """Writes `data` (text or bytes) to a temporary file beside `path`, then
    renames it over `path`: a reader sees the old file or the whole new one."""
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
        raise Failure(f"cannot write {path}: {error.strerror}; the file is as it was")
    finally:
        if temporary:
            try:
                os.remove(temporary)
            except OSError:
                pass


# ---------------------------------------------------------------- reading


def reject_constant(constant):
    raise ValueError(f"{constant} is not a number JSON allows")


def load(path):
    """A --json file, checked field by field, in version 2's shape."""
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file, parse_constant=reject_constant)
    except OSError as error:
        raise Failure(f"cannot read {path}: {error.strerror}")
    except (ValueError, UnicodeDecodeError):
        raise Failure(f"{path} is not JSON")
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise Failure(f"{path} is not a bench/compare --json file (no \"format\": \"{FORMAT}\")")
    if data.get("version") not in READS:
        raise Failure(f"{path} is bench/compare format version {data.get('version')}; "
                      f"this script reads versions {', '.join(map(str, READS))}")
    try:
        return checked(data)
    except (KeyError, TypeError, ValueError) as error:
        raise Failure(f"{path} lacks a field it needs or holds the wrong type there ({error})")


def need(data, key, kind, optional=False):
    value = data.get(key) if isinstance(data, dict) else None
    if value is None and optional:
        return None
    if isinstance(value, bool) and kind is not bool or not isinstance(value, kind):
        raise TypeError(f"\"{key}\" should be {kind.__name__ if isinstance(kind, type) else 'a number'}")
    if isinstance(value, float) and not math.isfinite(value):
        raise ValueError(f"\"{key}\" is not finite")
    return value


NUMBER = (int, float)


def checked_figure(fig, version):
    """One instrument's figure; version 1 had a best and per-round rates, no samples."""
    if fig is None:
        return None
    if version == 1:
        best = need(fig, "best_mib_s", NUMBER)
        return {"median_mib_s": best, "ci95_mib_s": None, "samples": None, "samples_mib_s": None,
                "rounds_mib_s": None, "best_only": True}
    median = need(fig, "median_mib_s", NUMBER)
    interval = need(fig, "ci95_mib_s", list, optional=True)
    if interval is not None and (len(interval) != 2 or not all(isinstance(v, NUMBER) for v in interval)):
        raise TypeError("\"ci95_mib_s\" should be two numbers")
    samples = need(fig, "samples_mib_s", list, optional=True)
    if samples is not None and not all(isinstance(v, NUMBER) and not isinstance(v, bool) for v in samples):
        raise TypeError("\"samples_mib_s\" should hold numbers")
    return {**fig, "median_mib_s": median, "ci95_mib_s": interval, "samples_mib_s": samples}


def checked(data):
    version = data["version"]
    need(data, "cpu", dict)
    need(data, "compiler", str)
    need(data, "date", str)
    need(data, "rounds", int)
    clock = need(data, "core_clock", dict)
    for key in ("mhz_min", "mhz_max"):
        need(clock, key, NUMBER, optional=True)
    for key in ("routines", "peers"):
        entries = need(data, key, list)
        for entry in entries:
            need(entry, "name", str)
            for instrument in (("program", "bench") if key == "routines" else ("bench",)):
                entry[instrument] = checked_figure(need(entry, instrument, dict, optional=True), version)
            need(entry, "cycles_per_word", NUMBER, optional=True)
    data.setdefault("banner", "")
    return data
