"""The check of a correctness run, made where an emulator runs the
programs and their rates are the emulator's: every count set beside every
other of the same buffer, and every skip against its reason. Pure: the
programs' parsed outputs in, the result out.

weighbits counts a buffer of its own (rand(), seeded by the time), so its
routines' counts are set beside each other only; weighbits_bench counts
one fixed buffer (std::mt19937 with a fixed seed) at each size, so its
counting entries, and each further copy of a routine's code, are set
beside each other at each size."""
from collections import Counter

from . import DEFAULT_BYTES, EXIT_DISAGREES, EXIT_OK, GOOGLE_BENCHMARK, WEIGHBITS, Failure, placements
from .decide import split_size

BITS = "bits"  # the bench's user counter of an entry's count
SKIP_PREFIX = "skipped: "
REBUILD = "rebuild weighbits_bench from this tree"


def whole_count(value):
    """A counter's value as an int where it is a whole number of bits, else None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value != value or value < 0:
        return None
    return int(value) if value == int(value) else None


def bench_counts(runs, entries, skip_of):
    """Every count of the bench runs, {(name, size): count}, and the
    problems and skips met on the way: [(name, size, what)], {(name, size):
    reason}. A placement is its routine's code: its entry is the routine's."""
    counts, problems, skips = {}, [], {}
    for run in runs:
        for bench in run["benchmarks"]:
            label, size = split_size(bench.get("run_name") or bench["name"])
            meta = entries.get(placements.split(label)[0])
            if meta is None:
                problems.append((label, size, "is not in weighbits_bench's list of its entries"))
            elif bench.get("error_occurred"):
                problems += skip_problems(label, size, meta, str(bench.get("error_message") or ""), skip_of)
                skips.setdefault((label, size), str(bench.get("error_message") or ""))
            elif not meta["runs"]:
                problems.append((label, size, "ran, where weighbits_bench says that this CPU cannot run it"))
            elif meta["counts"]:
                count = whole_count(bench.get(BITS))
                if count is None:
                    problems.append((label, size, f"gave no whole count ({BITS}: {bench.get(BITS)!r:.40})"))
                else:
                    counts[(label, size)] = count
    return counts, problems, skips


def skip_problems(name, size, meta, message, skip_of):
    """What is wrong with a skip, if anything: it must be one, of an entry
    the CPU cannot run, with the reason the needs table gives its need."""
    if not message.startswith(SKIP_PREFIX) or not message[len(SKIP_PREFIX):].strip():
        return [(name, size, f"failed without a reason of a skip ({message!r:.80})")]
    if meta["runs"]:
        return [(name, size, f"was skipped ({message}), where weighbits_bench says that this CPU runs it")]
    expected = skip_of.get(meta["needs"])
    if expected and message != expected:
        return [(name, size, f"was skipped with {message!r}, where its need's reason is {expected!r}")]
    return []


def program_problems(report, entries):
    """weighbits' routines against the bench's account of them: it runs
    every routine this CPU runs and leaves out the others."""
    problems = []
    for name, meta in entries.items():
        if meta["kind"] != "routine":
            continue
        if meta["runs"] and name not in report["counts"]:
            problems.append((name, DEFAULT_BYTES, "is missing from weighbits' report, where this CPU runs it"))
        elif not meta["runs"] and name in report["counts"]:
            problems.append((name, DEFAULT_BYTES, "is in weighbits' report, where weighbits_bench says that this "
                                                  "CPU cannot run it"))
    return problems


def group(instrument, size, counts, bits):
    """The counts of one buffer: the one most of them give (on a tie, the
    first's), and each that differs from it or exceeds the buffer's bits."""
    tally = Counter(counts.values())
    common = max(tally, key=lambda count: (tally[count], -list(counts.values()).index(count)))
    odd = [{"name": name, "bits": count, "above": count > bits} for name, count in counts.items()
           if count != common or count > bits]
    return {"instrument": instrument, "size": size, "bits": common if common <= bits else None,
            "entries": len(counts), "disagree": odd}


def check(report, runs, entries, skip_of):
    """The result of a correctness run: `report` is weighbits' parsed report,
    `runs` the bench's parsed runs, `entries` the bench's entries
    (entries.describe_entries), `skip_of` each need's skip reason. A bench
    that gives no count at all is older than this script."""
    ran = [bench for run in runs for bench in run["benchmarks"] if not bench.get("error_occurred")
           and entries.get(placements.split(split_size(bench["name"])[0])[0], {}).get("counts")]
    if ran and not any(BITS in bench for bench in ran):
        raise Failure(f"weighbits_bench gives no count of its entries (the counter {BITS}); {REBUILD}")
    counts, problems, skips = bench_counts(runs, entries, skip_of)
    problems = program_problems(report, entries) + problems
    groups = [group(WEIGHBITS, DEFAULT_BYTES, report["counts"], DEFAULT_BYTES * 8)] if report["counts"] else []
    sizes = sorted({size for _, size in counts})
    for size in sizes:
        groups.append(group(GOOGLE_BENCHMARK, size, {name: count for (name, at), count in counts.items()
                                                      if at == size}, size * 8))
    odd = {(g["instrument"], d["name"], g["size"]): g["bits"] for g in groups for d in g["disagree"]}
    rows = [{"instrument": WEIGHBITS, "name": name, "size": DEFAULT_BYTES, "bits": count}
            for name, count in report["counts"].items()]
    rows += [{"instrument": GOOGLE_BENCHMARK, "name": name, "size": size, "bits": count}
             for (name, size), count in sorted(counts.items(), key=lambda item: item[0][1])]
    for row in rows:
        key = (row["instrument"], row["name"], row["size"])
        row["check"] = "agrees" if key not in odd else "disagrees" if odd[key] is None else \
            f"disagrees: most give {odd[key]}"
    rows += [{"instrument": GOOGLE_BENCHMARK, "name": name, "size": size, "bits": None, "check": reason}
             for (name, size), reason in skips.items()]
    agree = not odd and not problems
    names = {name for name, _ in counts}
    return {"groups": groups, "sizes": sizes, "rows": rows, "skipped": skipped_entries(skips),
            "entries": len({name for name in names if placements.split(name)[1] is None}),
            "copies": len({name for name in names if placements.split(name)[1] is not None}),
            "problems": [{"name": n, "size": s, "what": w} for n, s, w in problems], "agree": agree,
            "exit_status": EXIT_OK if agree else EXIT_DISAGREES}


def skipped_entries(skips):
    """{entry: reason} of the skips, each entry once whatever its sizes and placements."""
    found = {}
    for (name, _), reason in skips.items():
        found.setdefault(placements.split(name)[0], reason)
    return found
