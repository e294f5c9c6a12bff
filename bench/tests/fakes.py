"""Fake instruments for the tests of bench/compare: a build tree whose
weighbits prints a given report per round and whose weighbits_bench prints
Google Benchmark JSON built from a table of samples, at whatever sizes it is
asked for. Nothing is timed; every figure is fixed in advance.

The entries, their order and the bench's context come from fixtures recorded
from the real weighbits_bench, so no test types the list of peers."""
import contextlib
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
COMPARE = os.environ.get("WEIGHBITS_COMPARE", os.path.join(HERE, os.pardir, "compare"))
MIB = 2**20
HOST_MACHINE = "x86_64"  # the host as the tests have it, as `uname -m` names it: the fixtures' x86-64
os.environ.setdefault("WEIGHBITS_COMPARE_MACHINE", HOST_MACHINE)  # for compare run in this process too


def fixture(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as file:
        return file.read()


TEMPLATE = json.loads(fixture("bench-16k.json"))
SWEEP_TEMPLATE = json.loads(fixture("bench-sweep.json"))
ENTRIES = json.loads(TEMPLATE["context"]["weighbits_entries"])
NAMES = [e["name"] for e in ENTRIES]
ROUTINES = [e["name"] for e in ENTRIES if e["kind"] == "routine"]
PEERS = [e["name"] for e in ENTRIES if e["kind"] == "peer"]
READ_LIMIT = next(e["name"] for e in ENTRIES if not e["counts"])
COUNTING_PEERS = [e["name"] for e in ENTRIES if e["kind"] == "peer" and e["counts"]]
# The bench's table of needs; the baseline is the need whose level builds on none.
NEEDS = json.loads(TEMPLATE["context"]["weighbits_needs"])
BASELINE_NEED = next(n["name"] for n in NEEDS if n["level"] and n["builds_on"] is None)
POPCNT_ROUTINES = [e["name"] for e in ENTRIES if e["kind"] == "routine" and e["needs"] != BASELINE_NEED]
# A Zen 5 with AVX-512 over the recorded context: its CPU, its read limit's
# width, and the AVX-512 peers among the entries.
AVX512_CONTEXT = {**TEMPLATE["context"], **json.loads(fixture("context-avx512.json"))["context"]}
AVX512_ENTRIES = json.loads(AVX512_CONTEXT["weighbits_entries"])
SWEEP_SIZES = sorted({int(b["name"].rsplit("/", 1)[1]) for b in SWEEP_TEMPLATE["benchmarks"]})
PROGRAM = fixture("program.txt")
PROGRAM_WITHOUT_POPCNT = fixture("program-without-popcnt.txt")
CLOCK_MHZ = float(TEMPLATE["context"]["core_clock_mhz"])


def report_rates(text):
    rates = {}
    for line in text.splitlines():
        name, sep, rest = line.partition(":\t")
        if sep and " M/s\t//" in rest:
            rates[name] = float(rest.split(" M/s")[0])
    return rates


def program_text(rates=None, base=PROGRAM):
    """The recorded report with some routines' rates replaced."""
    rates = rates or {}
    lines = []
    for line in base.splitlines():
        name, sep, rest = line.partition(":\t")
        if sep and name in rates:
            line = f"{name}:\t{rates[name]:.0f} M/s\t//{rest.split('//')[1]}"
        lines.append(line)
    return "\n".join(lines) + "\n"


# Both fakes advance the fake /proc/stat by what given.json says of their Nth
# run: [busy, steal, idle] ticks added to every CPU's line.
ADVANCE_STAT = r'''
def advance_stat(stream, run):
    steps = given["stat_steps"].get(stream) or []
    if not steps:
        return
    busy, steal, idle = steps[min(run, len(steps)) - 1]
    path = os.path.join(state, "proc_stat")
    lines = []
    for line in open(path).read().splitlines():
        f = line.split()
        user, idle_now, steal_now = int(f[1]) + busy, int(f[4]) + idle, int(f[8]) + steal
        lines.append(" ".join([f[0], str(user), *f[2:4], str(idle_now), *f[5:8], str(steal_now), *f[9:]]))
    open(path, "w").write("\n".join(lines) + "\n")
'''

FAKE_BENCH = r'''#!{python}
# A stand-in for weighbits_bench: Google Benchmark JSON from the table in given.json.
import json, math, os, re, sys, time
state = {state!r}
given = json.load(open(os.path.join(state, "given.json")))
args = sys.argv[1:]
{advance_stat}
def count(stream):
    path = os.path.join(state, stream + ".count")
    n = int(open(path).read()) + 1 if os.path.exists(path) else 1
    open(path, "w").write(str(n))
    return n
def selected(name):
    # Google Benchmark's filter: the last --benchmark_filter, else BENCHMARK_FILTER; "-" negates.
    flags = [a.split("=", 1)[1] for a in args if a.startswith("--benchmark_filter=")]
    pattern = (flags or [os.environ.get("BENCHMARK_FILTER", "")])[-1]
    negate = pattern.startswith("-")
    pattern = pattern[1:] if negate else pattern
    # POSIX extended regular expressions, as the real one reads them: a
    # class such as [:alpha:] and a repeated star, which Python writes otherwise.
    pattern = re.sub(r"\*+", "*", pattern.replace("[:alpha:]", "a-zA-Z"))
    try:
        return pattern in ("", "all") or bool(re.search(pattern, name)) != negate
    except re.error as error:
        sys.stderr.write("weighbits_bench: Could not compile benchmark re: %s\n" % error)
        sys.exit(1)
def cpus():
    return ",".join(map(str, sorted(os.sched_getaffinity(0)))) if hasattr(os, "sched_getaffinity") else ""
sizes = [int(args[i + 1]) for i, a in enumerate(args) if a == "--size"]
# --placements: each routine at given["placements"] further copies, after the entries.
placing = "--placements" in args
placed = ["%s@placement%d" % (e["name"], k) for e in given["entries"] if e["kind"] == "routine"
          for k in range(1, given["placements"] + 1)] if placing else []
if "--benchmark_list_tests=true" in args and os.path.exists(os.path.join(state, "list.hang")):
    time.sleep(120)  # a listing that stalls, as on a filter costly to match
if "--benchmark_list_tests=true" in args and "--sweep" not in args:
    # As Google Benchmark lists: the filter on the names with their sizes; none selected fails.
    names = [name for base in [e["name"] for e in given["entries"]] + placed
             for name in (["%s/%d" % (base, size) for size in sizes] or [base]) if selected(name)]
    for name in names:
        print(name)
    if not names:
        sys.stderr.write("weighbits_bench: Failed to match any benchmarks against regex\n")
    sys.exit(0 if names else 1)
if "--benchmark_list_tests=true" in args:
    for size in given["sweep_sizes"]:
        print("%s/%d" % (given["entries"][0]["name"], size))
    sys.exit(0)
stream = "placements" if placing else "sizes" if sizes else "bench"
run = count(stream)
# The table's Nth list of samples is round N's: the batches after the Nth run of weighbits (and
# round 1's, the batches before the first).
path = os.path.join(state, "program.count")
rounds = max(1, int(open(path).read()) if os.path.exists(path) else 0)
open(os.path.join(state, "%s.%d.args" % (stream, run)), "w").write("\n".join(args))
open(os.path.join(state, "%s.%d.cpus" % (stream, run)), "w").write(cpus())
advance_stat(stream, run)
if os.path.exists(os.path.join(state, stream + ".hang")):
    open(os.path.join(state, stream + ".started"), "w").close()
    time.sleep(120)
raw = given["raw"].get(stream)
if raw is not None:
    sys.stdout.buffer.write(raw[min(run, len(raw)) - 1].encode("latin-1"))
    sys.exit(given["status"].get(stream, 0))
benchmarks = []
counting = {{e["name"]: e["counts"] for e in given["entries"]}}
for name in [e["name"] for e in given["entries"]] + placed:
    routine = name.split("@placement")[0]  # a placement runs as its routine unless given rates of its own
    for size in sizes or [16384]:
        label = "%s/%d" % (name, size) if sizes else name
        if not selected(label):
            continue
        if routine in given["skips"] or label in given["skips"]:
            benchmarks.append({{"name": label, "run_name": label, "run_type": "iteration", "error_occurred": True,
                               "error_message": given["skips"].get(label, given["skips"].get(routine))}})
            continue
        table = given["rates"].get(name, given["rates"].get(routine, {{}}))
        per_round = table.get(str(size), table.get("*"))
        if per_round is None:
            continue
        samples = per_round[min(rounds, len(per_round)) - 1]
        # A wobble moves each batch's samples of an entry by up to its width, as a host would.
        width = given["wobble"].get(routine, given["wobble"].get("*", 0.0))
        samples = [rate * (1 + width * math.sin(2.4 * run + sum(map(ord, routine)))) for rate in samples]
        factors = given["real_over_cpu"].get(stream) or [1.0]
        factor = factors[min(run, len(factors)) - 1]
        # A counting entry's count as the counter "bits": half the buffer's bits unless given.
        bits = given["bits"].get(name, given["bits"].get(routine, {{}})).get(str(size), size * 4)
        counter = {{"bits": float(bits)}} if counting.get(routine) and bits is not None else {{}}
        for index, rate in enumerate(samples):
            cpu_time = size / (rate * 1048576) * 1e9
            benchmarks.append({{"name": label, "run_name": label, "run_type": "iteration", "repetitions": len(samples),
                               "repetition_index": index, "threads": 1, "iterations": 1000,
                               "real_time": cpu_time * factor, "cpu_time": cpu_time,
                               "time_unit": "ns", "bytes_per_second": rate * 1048576, **counter}})
context = dict(given["context"])
context.update(given["contexts"][min(rounds, len(given["contexts"])) - 1] if given["contexts"] else {{}})
context = {{k: v for k, v in context.items() if v is not None}}
if "--no-core-clock" in args:
    context = {{k: v for k, v in context.items() if not k.startswith("core_clock")}}
# As the real one: where the counted bytes start, past a 64-byte boundary.
offsets = [a.split("=", 1)[1] for a in args if a.startswith("--offset=")]
if offsets:
    context["buffer_offset"] = offsets[-1]
json.dump({{"context": context, "benchmarks": benchmarks}}, sys.stdout)
if given["stderr"]:
    sys.stderr.write(given["stderr"])
sys.exit(given["status"].get(stream, 0))
'''

FAKE_PROGRAM = r'''#!{python}
# A stand-in for weighbits: prints the report given for this round.
import json, os, sys, time
state = {state!r}
given = json.load(open(os.path.join(state, "given.json")))
path = os.path.join(state, "program.count")
run = int(open(path).read()) + 1 if os.path.exists(path) else 1
open(path, "w").write(str(run))
{advance_stat}
advance_stat("program", run)
if hasattr(os, "sched_getaffinity"):
    open(os.path.join(state, "program.%d.cpus" % run), "w").write(",".join(map(str, sorted(os.sched_getaffinity(0)))))
hang = os.path.join(state, "program.hang")
if os.path.exists(hang):
    # Sleeps the seconds the flag holds (120 when it is empty), its PID in
    # program.started; SIGTERM ends it as the real programs end, noted in
    # program.terminated.
    import signal
    def terminated(number, frame):
        open(os.path.join(state, "program.terminated"), "w").close()
        os._exit(128 + number)
    signal.signal(signal.SIGTERM, terminated)
    seconds = float(open(hang).read() or 120)
    open(os.path.join(state, "program.started"), "w").write(str(os.getpid()))
    time.sleep(seconds)
outputs = given["program"]
sys.stdout.buffer.write(outputs[min(run, len(outputs)) - 1].encode("latin-1"))
if given["program_stderr"]:
    sys.stderr.write(given["program_stderr"])
sys.exit(given["status"].get("program", 0))
'''


def agreeing_rates(program=PROGRAM, spread=0.0, repetitions=6):
    """Samples that agree with the report: each routine at its report rate,
    each peer at its recorded rate, `repetitions` samples per round spread
    by +-spread around it, at every size."""
    rates = report_rates(program)
    recorded = {b["run_name"]: b["bytes_per_second"] / MIB for b in TEMPLATE["benchmarks"]}
    table = {}
    for name in NAMES:
        centre = rates.get(name, recorded.get(name))
        if centre is None:
            continue
        table[name] = {"*": [samples_around(centre, spread, repetitions)]}
    return table


def samples_around(centre, spread, count):
    """`count` samples centred on `centre`, evenly from -spread to +spread."""
    if count == 1:
        return [centre]
    return [centre * (1 + spread * (2 * i / (count - 1) - 1)) for i in range(count)]


class FakeBuild:
    """A build tree of fake programs; `rates` maps name -> {size or "*":
    [samples of round 1, of round 2, ...]}, a round being every batch after
    a run of weighbits (the fixed design's rounds; the sampler runs weighbits
    once, so that all its batches are round 1's), the last round given
    repeating; `contexts` are each round's changes to the context, likewise.
    weighbits_bench selects what its --benchmark_filter names, as the real
    one does, and leaves out the core clock reading under --no-core-clock."""

    def __init__(self, test, program=(PROGRAM,), rates=None, skips=None, contexts=(), raw=None, status=None,
                 stderr="", program_stderr="", gbench_filter=False, stat_steps=None, real_over_cpu=None,
                 placements=0, bits=None, wobble=None):
        self.root = tempfile.mkdtemp(prefix="compare-test-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.state = os.path.join(self.root, "state")
        os.makedirs(self.state)
        os.makedirs(os.path.join(self.root, "bench"))
        self.given = {"program": list(program), "entries": ENTRIES, "sweep_sizes": SWEEP_SIZES,
                     "context": TEMPLATE["context"], "contexts": list(contexts),
                     "rates": {name: {str(k): v for k, v in table.items()}
                               for name, table in (rates if rates is not None else agreeing_rates()).items()},
                     "skips": dict(skips or {}), "raw": dict(raw or {}), "status": dict(status or {}),
                     "stderr": stderr, "program_stderr": program_stderr,
                     # Kept for the tests that name it: every run selects entries as Google
                     # Benchmark does, by --benchmark_filter or BENCHMARK_FILTER.
                     "gbench_filter": gbench_filter,
                     # Per stream ("program", "bench", "sizes"), per run: [busy, steal, idle] ticks
                     # the fake /proc/stat advances by, and Google Benchmark's real time over CPU time.
                     "stat_steps": dict(stat_steps or {}), "real_over_cpu": dict(real_over_cpu or {}),
                     # Further copies of each routine that --placements adds.
                     "placements": placements,
                     # name (or "*", every entry) -> how far each batch moves its samples, up and down.
                     "wobble": dict(wobble or {}),
                     # name (or "name@placementN") -> {size: its counter "bits", None for none}; by
                     # default every counting entry gives half the buffer's bits.
                     "bits": {name: {str(k): v for k, v in table.items()} for name, table in (bits or {}).items()}}
        self.proc_stat = os.path.join(self.state, "proc_stat")
        with open(self.proc_stat, "w", encoding="utf-8") as out:
            cpus = range(max(os.sched_getaffinity(0)) + 1) if hasattr(os, "sched_getaffinity") else range(1)
            out.writelines(f"{label} 1000 0 100 5000 0 0 0 0 0 0\n" for label in ["cpu", *(f"cpu{n}" for n in cpus)])
        self.save()
        for path, text in ((os.path.join(self.root, "weighbits"), FAKE_PROGRAM),
                           (os.path.join(self.root, "bench", "weighbits_bench"), FAKE_BENCH)):
            with open(path, "w", encoding="utf-8") as script:
                script.write(text.format(python=sys.executable, state=self.state, advance_stat=ADVANCE_STAT))
            os.chmod(path, 0o755)

    def save(self):
        with open(os.path.join(self.state, "given.json"), "w", encoding="utf-8") as out:
            json.dump(self.given, out)

    def flag(self, name, text=""):
        with open(os.path.join(self.state, name), "w", encoding="utf-8") as out:
            out.write(text)

    def ran(self, stream):
        path = os.path.join(self.state, f"{stream}.count")
        if not os.path.exists(path):
            return 0
        with open(path, encoding="utf-8") as file:
            return int(file.read())

    def args(self, stream, run=1):
        with open(os.path.join(self.state, f"{stream}.{run}.args"), encoding="utf-8") as file:
            return file.read().splitlines()

    def cpus(self, stream, run=1):
        """The CPUs a run of `stream` ("program", "bench", "sizes", "placements") was allowed, as a set."""
        with open(os.path.join(self.state, f"{stream}.{run}.cpus"), encoding="utf-8") as file:
            return {int(cpu) for cpu in file.read().split(",") if cpu}

    def run(self, *args, env=None, **kwargs):
        stat = {"WEIGHBITS_COMPARE_PROC_STAT": self.proc_stat}  # the fakes' CPUs, not the host's
        return run_compare("--build", self.root, *args, env={**stat, **(env or {})}, **kwargs)

    def run_json(self, *args, **kwargs):
        path = os.path.join(self.root, "result.json")
        proc = self.run("--json", path, *args, **kwargs)
        if not os.path.exists(path):
            raise AssertionError(f"no JSON written: {proc.stdout}{proc.stderr}")
        with open(path, encoding="utf-8") as file:
            return proc, json.load(file)


def run_compare(*args, env=None, timeout=120):
    # The host's CPU and machine as the fixtures' x86-64, whatever the machine the tests run on.
    environment = dict(os.environ, WEIGHBITS_COMPARE_CPUINFO=os.path.join(FIXTURES, "cpuinfo"),
                       WEIGHBITS_COMPARE_MACHINE=HOST_MACHINE)
    environment.update(env or {})
    return subprocess.run([sys.executable, COMPARE, *args], capture_output=True, text=True, env=environment,
                          timeout=timeout)


def unwrapped(text):
    """The report with every wrapped line of prose joined again."""
    return re.sub(r"\n  (?=\S)", " ", text)


def last_line(proc):
    return unwrapped(proc.stdout).rstrip().splitlines()[-1]


def short_name(name):
    return compare_package().layout.short_name(name)


def table_row(text, *cells):
    """The cells of the first table row of `text` that starts with `cells`,
    each a name whole or shortened as a table too wide shortens it; or None."""
    for line in text.splitlines():
        found = re.split(r"\s{2,}", line.strip())
        if len(found) >= len(cells) and all(got in (cell, short_name(cell)) for got, cell in zip(found, cells)):
            return found
    return None


def compare_package():
    """The package wbcompare beside COMPARE, imported into this process."""
    here = os.path.dirname(os.path.abspath(COMPARE))
    if here not in sys.path:
        sys.path.insert(0, here)
    import wbcompare.cli
    return wbcompare


def compare_in_process(*argv):
    """bench/compare's command line run in this process, for the tests that
    patch a module of it: (exit status, standard output, standard error).
    The signal settings compare makes are undone afterwards."""
    cli = compare_package().cli
    signals = [getattr(signal, name) for name in ("SIGPIPE", "SIGXFSZ", "SIGTERM", "SIGHUP", "SIGINT")
               if hasattr(signal, name)]
    saved = {number: signal.getsignal(number) for number in signals}
    out, err = io.StringIO(), io.StringIO()
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = cli.entry([str(arg) for arg in argv])
    finally:
        for number, handler in saved.items():
            signal.signal(number, handler)
    return status, out.getvalue(), err.getvalue()


FAKE_QEMU = """#!/bin/sh
# A stand-in for qemu-aarch64: notes its arguments, drops its own options and runs the program.
echo "$@" >> {log}
while [ "$1" = -L ] || [ "$1" = -cpu ]; do shift 2; done
exec "$@"
"""


def emulated_build(test, directory, emulator_name="qemu-aarch64", arguments=";-L;/usr/aarch64-linux-gnu;-cpu;max",
                   **kwargs):
    """A fake build whose CMake cache names an emulator, a script in `directory` that runs the fake programs;
    what it was asked to run is in build.emulator_log."""
    build = FakeBuild(test, **kwargs)
    emulator = os.path.join(directory, emulator_name)
    build.emulator_log = os.path.join(build.state, "emulator.log")
    with open(emulator, "w", encoding="utf-8") as out:
        out.write(FAKE_QEMU.format(log=build.emulator_log))
    os.chmod(emulator, 0o755)
    with open(os.path.join(build.root, "CMakeCache.txt"), "w", encoding="utf-8") as cache:
        cache.write(f"CMAKE_CROSSCOMPILING_EMULATOR:STRING={emulator}{arguments}\n")
    return build
