"""The --json file of a correctness run, its writer and its reader, and the
counts any file holds of the bench's fixed buffer, which --diff sets side
by side where one file is an emulator's.

A correctness file is a valid Google Benchmark JSON, as a measurement's
is: its context (without the host's caches, which qemu-user shows a
program as its own) and every repetition the bench made, the raw samples,
for a reader who wants them. Beside them sit "run": "correctness", the
emulator and the CPU model it emulated, weighbits' one report, and the
check. Its version, 4, is above the last that a compare from before
correctness runs reads (3), so that such a compare refuses it by its
version; a measurement's files are of version 4 too, told apart by "run"."""

from . import GOOGLE_BENCHMARK, Failure
from .decide import split_size
from .json_format import FORMAT, Unfit, need, need_list, need_object
from . import placements

RUN = "correctness"
VERSION = 4
HOST_ONLY = ("caches",)  # the context's readings of the host that a correctness file leaves out
BITS = "bits"


def document(result, report, runs):
    benchmarks, skipped = [], []
    context = {key: value for key, value in runs[0]["context"].items() if key not in HOST_ONLY} if runs else {}
    for run in runs:
        for entry in run["benchmarks"]:
            tagged = {"run_name": entry["name"], "run_type": "iteration", **entry, "weighbits_round": 1,
                      "weighbits_run": run["kind"]}
            (skipped if entry.get("error_occurred") else benchmarks).append(tagged)
    check = {key: result[key] for key in ("agree", "exit_status", "groups", "rows", "skipped", "problems", "sizes",
                                          "entries", "copies")}
    return {"context": context, "benchmarks": benchmarks, "format": FORMAT, "version": VERSION, "run": RUN,
            "skipped_benchmarks": skipped, "emulator": result["emulation"]["emulator"],
            "emulation": result["emulation"], "cpu": result["cpu"], "compiler": result["compiler"],
            "banner": result["banner"], "date": result["date"], "filter": result["filter"],
            "program": {"rates_mib_s": report["rates"], "counts": report["counts"]}, "correctness": check}


def is_correctness(data):
    return isinstance(data, dict) and data.get("run") == RUN


def checked(data):
    """A correctness file's fields, each of its type; Unfit names the first that is not."""
    if data.get("version") != VERSION:
        raise Unfit(f"version should be {VERSION} in a correctness run's file")
    for key in ("emulator", "compiler", "date"):
        need(data, key, str, "")
    data["banner"] = need(data, "banner", str, "", optional=True) or ""
    emulation = need(data, "emulation", dict, "")
    for key in ("emulator", "found_by"):
        need(emulation, key, str, "emulation.")
    for key in ("emulated_cpu", "emulated_cpu_from", "build_arch", "host_arch"):
        need(emulation, key, str, "emulation.", optional=True)
    data["cpu"] = need(data, "cpu", dict, "")
    data["cpu"]["emulator"] = data["emulator"]
    check = need(data, "correctness", dict, "")
    need(check, "agree", bool, "correctness.")
    for index, row in enumerate(need(check, "rows", list, "correctness.")):
        where = f"correctness.rows[{index}]."
        need_object(row, where[:-1])
        for key in ("instrument", "name", "check"):
            need(row, key, str, where)
        for key in ("size", "bits"):  # a size of 0 bytes has 0 bits; a skip's row has no count
            value = need(row, key, int, where, optional=key == "bits")
            if value is not None and value < 0:
                raise Unfit(f"{where}{key} should be a count, 0 or more")
    need_list(check, "problems", dict, "correctness.")
    skipped = need(check, "skipped", dict, "correctness.")
    if not all(isinstance(reason, str) for reason in skipped.values()):
        raise Unfit("correctness.skipped should map each entry to its reason")
    return data


def bench_counts(data, where_file):
    """{(name, size): {counts}} of the bench's fixed buffer in a file, each
    entry's placements left out: a correctness file's checked rows, else
    the counter of each repetition Google Benchmark wrote (none in a file
    from before the bench gave it)."""
    found = {}
    if is_correctness(data):
        for row in data["correctness"]["rows"]:
            if row["instrument"] == GOOGLE_BENCHMARK and row["bits"] is not None:
                found.setdefault((row["name"], row["size"]), set()).add(row["bits"])
    else:
        for index, bench in enumerate(data.get("benchmarks") if isinstance(data.get("benchmarks"), list) else []):
            if not isinstance(bench, dict) or BITS not in bench:
                continue
            name = bench.get("run_name") or bench.get("name")
            value = bench[BITS]
            if not isinstance(name, str) or isinstance(value, bool) or not isinstance(value, (int, float)) \
                    or value < 0 or value != int(value):
                raise Failure(f"{where_file} lacks a field it needs or holds the wrong type there: benchmarks[{index}]"
                              f".{BITS} should be a whole count of a named benchmark")
            label, size = split_size(name)
            if placements.split(label)[1] is None:
                found.setdefault((label, size), set()).add(int(value))
    return found
