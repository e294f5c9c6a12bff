"""Tests of bench/compare. The two instruments are fake programs that print
recorded output (fixtures/), one file per round, so that every rate, spread
and verdict is fixed in advance: nothing here times anything or runs a real
build."""
import datetime
import importlib.machinery
import importlib.util
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# The script under test lives in the source tree; leave no bytecode beside it.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
COMPARE = os.environ.get("WEIGHBITS_COMPARE", os.path.join(HERE, os.pardir, "compare"))
MIB = 2**20


def load_compare():
    loader = importlib.machinery.SourceFileLoader("compare", COMPARE)
    spec = importlib.util.spec_from_loader("compare", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


compare = load_compare()


def fixture(name):
    with open(os.path.join(FIXTURES, name)) as file:
        return file.read()


PROGRAM = fixture("program.txt")
PROGRAM_WITHOUT_POPCNT = fixture("program-without-popcnt.txt")
BENCH = json.loads(fixture("bench.json"))
SWEEP = fixture("sweep.json")
CLOCK_MHZ = float(BENCH["context"]["core_clock_mhz"])


def recorded_rate(name):
    return max(e["bytes_per_second"] for e in BENCH["benchmarks"]
               if e["run_name"] == name and e["run_type"] == "iteration") / MIB


def cycles(rate):
    return CLOCK_MHZ * 1e6 * 8 / (rate * MIB)


READ_LIMIT = recorded_rate("peer:read-limit")

X = "mpopcnt_array_2loop<MPopcnt_Table>"
Y = "mpopcnt_array_hak"
MX86 = [f"{driver}<MPopcnt_Mx86>" for driver in ("mpopcnt_array", "mpopcnt_array_2loop", "mpopcnt_array_4loop")]


def report_rates(text):
    return {m.group(1): float(m.group(2)) for m in map(compare.REPORT_LINE.match, text.splitlines()) if m}


def program_text(scale=None, base=PROGRAM):
    """The recorded report with some routines' rates multiplied."""
    scale = scale or {}
    lines = []
    for line in base.splitlines():
        match = compare.REPORT_LINE.match(line)
        if match and match.group(1) in scale:
            rate = float(match.group(2)) * scale[match.group(1)]
            line = f"{match.group(1)}:\t{rate:.0f} M/s\t//{match.group(3)}"
        lines.append(line)
    return "\n".join(lines) + "\n"


def bench_text(scale=None, skip=(), context=None, base=PROGRAM):
    """The recorded Google Benchmark JSON with every routine's rate set to the
    rate in the report `base` (so that the two instruments agree), times
    `scale`; names in `skip` become skipped entries; `context` keys are set,
    or removed where the value is None."""
    scale = scale or {}
    data = json.loads(json.dumps(BENCH))
    rates = report_rates(base)
    for entry in data["benchmarks"]:
        name = entry["run_name"]
        if name in skip:
            entry.pop("bytes_per_second", None)
            entry["error_occurred"] = True
            entry["error_message"] = "skipped: this CPU lacks POPCNT"
        elif name in rates and entry["run_type"] == "iteration":
            entry["bytes_per_second"] = rates[name] * scale.get(name, 1.0) * MIB
    for key, value in (context or {}).items():
        if value is None:
            data["context"].pop(key, None)
        else:
            data["context"][key] = value
    return json.dumps(data)


FAKE = """#!{python}
# A stand-in for {name}: prints the output given for this round.
import os, sys, time
state = {state!r}
stream = "sweep" if "--sweep" in sys.argv[1:] else {stream!r}
count_path = os.path.join(state, stream + ".count")
run = int(open(count_path).read()) + 1 if os.path.exists(count_path) else 1
open(count_path, "w").write(str(run))
open(os.path.join(state, "%s.%d.args" % (stream, run)), "w").write("\\n".join(sys.argv[1:]))
if os.path.exists(os.path.join(state, stream + ".hang")):
    open(os.path.join(state, stream + ".started"), "w").close()
    time.sleep(120)
given = len([f for f in os.listdir(state) if f.startswith(stream + ".") and f.endswith(".out")])
with open(os.path.join(state, "%s.%d.out" % (stream, min(run, given)))) as out:
    sys.stdout.write(out.read())
if os.path.exists(os.path.join(state, stream + ".fail")):
    sys.stderr.write(open(os.path.join(state, stream + ".fail")).read())
    sys.exit(1)
"""


def run_compare(*args, env=None, timeout=120):
    environment = dict(os.environ, WEIGHBITS_COMPARE_CPUINFO=os.path.join(FIXTURES, "cpuinfo"))
    environment.update(env or {})
    return subprocess.run([sys.executable, COMPARE, *args], capture_output=True, text=True, env=environment,
                          timeout=timeout)


class FakeBuild:
    """A build tree whose weighbits and weighbits_bench print the given
    outputs, one per round; the last one repeats."""

    def __init__(self, test, program=(PROGRAM,), bench=None, sweep=(SWEEP,)):
        self.root = tempfile.mkdtemp(prefix="compare-test-")
        test.addCleanup(shutil.rmtree, self.root)
        self.state = os.path.join(self.root, "state")
        os.makedirs(self.state)
        os.makedirs(os.path.join(self.root, "bench"))
        for path, name, stream in ((os.path.join(self.root, "weighbits"), "weighbits", "program"),
                                   (os.path.join(self.root, "bench", "weighbits_bench"), "weighbits_bench", "bench")):
            with open(path, "w") as script:
                script.write(FAKE.format(python=sys.executable, name=name, state=self.state, stream=stream))
            os.chmod(path, 0o755)
        self.give("program", program)
        self.give("bench", bench or [bench_text()])
        self.give("sweep", sweep)

    def give(self, stream, outputs):
        for index, text in enumerate(outputs, 1):
            with open(os.path.join(self.state, f"{stream}.{index}.out"), "w") as out:
                out.write(text)

    def flag(self, name, text=""):
        with open(os.path.join(self.state, name), "w") as out:
            out.write(text)

    def args(self, stream, run=1):
        with open(os.path.join(self.state, f"{stream}.{run}.args")) as file:
            return file.read().splitlines()

    def run(self, *args, **kwargs):
        return run_compare("--build", self.root, *args, **kwargs)

    def run_json(self, *args):
        path = os.path.join(self.root, "result.json")
        proc = self.run("--json", path, *args)
        with open(path) as file:
            return proc, json.load(file)


def last_line(proc):
    return proc.stdout.rstrip().splitlines()[-1]


class VerdictTest(unittest.TestCase):
    def test_verdicts_and_exit_status(self):
        hot = {X: 1.3}
        cases = [
            # name, program per round, bench per round, exit status, verdicts expected, end of the last line
            ("agree", [PROGRAM], [bench_text()], 0, {X: "ok", Y: "ok"}, "verdict: 16 ok"),
            ("a spread with an agreeing best is ok", [PROGRAM, program_text({X: 0.5})],
             [bench_text(), bench_text({X: 0.5})], 0, {X: "ok"}, "verdict: 16 ok"),
            ("disagree while steady", [program_text(hot)], [bench_text()], 1, {X: "disagrees", Y: "ok"},
             f"verdict: 1 disagree, 15 ok: {X} disagree"),
            ("unsteady weighbits", [program_text(hot), PROGRAM], [bench_text()], 2, {X: "unsteady"},
             f"verdict: 1 unsteady, 15 ok: {X} unsteady"),
            ("unsteady Google Benchmark", [program_text(hot)], [bench_text(), bench_text({X: 0.8})], 2,
             {X: "unsteady"}, "verdict: 1 unsteady, 15 ok"),
            ("disagree outweighs unsteady", [program_text({X: 1.3, Y: 1.3}), program_text({X: 1.3})],
             [bench_text()], 1, {X: "disagrees", Y: "unsteady"},
             f"verdict: 1 disagree, 1 unsteady, 14 ok: {X} disagree; {Y} unsteady"),
            ("no POPCNT: shown, not a failure", [PROGRAM_WITHOUT_POPCNT],
             [bench_text(skip=MX86, base=PROGRAM_WITHOUT_POPCNT)], 0,
             {MX86[0]: "not run; Google Benchmark skipped: this CPU lacks POPCNT", X: "ok"},
             "verdict: 13 ok, 3 not compared"),
            ("only in weighbits", [PROGRAM], [bench_text(skip=[MX86[2]])], 0,
             {MX86[2]: "only in weighbits; Google Benchmark skipped: this CPU lacks POPCNT"},
             "verdict: 15 ok, 1 not compared"),
        ]
        for name, program, bench, status, verdicts, line in cases:
            with self.subTest(name):
                build = FakeBuild(self, program=program, bench=bench)
                proc, result = build.run_json("--rounds", "2")
                self.assertEqual(proc.returncode, status, proc.stdout + proc.stderr)
                self.assertEqual(proc.stderr, "")
                got = {r["name"]: r["verdict"] for r in result["routines"]}
                self.assertEqual({n: got.get(n) for n in verdicts}, verdicts)
                self.assertTrue(last_line(proc).startswith(line), last_line(proc))
                if status == 2:
                    self.assertIn("taskset -c N", last_line(proc))
                row = next(l for l in proc.stdout.splitlines() if l.startswith(next(iter(verdicts)) + " "))
                self.assertTrue(row.endswith(verdicts[next(iter(verdicts))]), row)

    def test_verdict_bounds(self):
        def fig(best, spread=1.0):
            return {"best_mib_s": best, "spread": spread}
        cases = [
            (fig(110), fig(100), "ok"),
            (fig(90), fig(100), "ok"),
            (fig(111), fig(100), "disagrees"),
            (fig(111, 0.90), fig(100), "disagrees"),
            (fig(111, 0.89), fig(100), "unsteady"),
            (fig(89), fig(100, 0.89), "unsteady"),
            (fig(100, 0.5), fig(100, 0.5), "ok"),
            (None, fig(100), "not compared"),
        ]
        for program, bench, word in cases:
            with self.subTest(program=program, bench=bench):
                self.assertEqual(compare.verdict(program, bench)[1], word)


class OutputTest(unittest.TestCase):
    def test_json_holds_every_figure_with_units(self):
        build = FakeBuild(self, program=[PROGRAM, program_text({X: 0.95})])
        proc, result = build.run_json("--rounds", "2", "--sweep", "--markdown", os.path.join(build.root, "t.md"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual((result["format"], result["version"]), ("weighbits-compare", 1))
        self.assertIn("MiB/s", result["units"]["rates"])
        self.assertEqual(result["compiler"], "GCC 12.2.0")
        self.assertEqual(result["cpu"], {"model_name": "AMD EPYC", "family": 25, "model": 1, "stepping": 1})
        self.assertEqual(datetime.datetime.fromisoformat(result["date"]).date(), datetime.date.today())
        self.assertEqual(result["core_clock"]["readings_mhz"], [CLOCK_MHZ] * 2)
        self.assertTrue(result["core_clock"]["agreed"])

        routine = next(r for r in result["routines"] if r["name"] == X)
        rate = report_rates(PROGRAM)[X]
        self.assertEqual(routine["program"]["rounds_mib_s"], [rate, round(rate * 0.95)])
        self.assertEqual(routine["program"]["best_mib_s"], rate)
        self.assertAlmostEqual(routine["program"]["spread"], round(rate * 0.95) / rate)
        self.assertEqual(len(routine["bench"]["rounds_mib_s"]), 2)
        self.assertAlmostEqual(routine["ratio"], 1.0)
        self.assertEqual(routine["verdict"], "ok")
        self.assertAlmostEqual(routine["cycles_per_word"], cycles(rate))

        limit = next(p for p in result["peers"] if p["name"] == "peer:read-limit")
        self.assertEqual(limit["bench"]["rounds_mib_s"], [READ_LIMIT] * 2)
        self.assertEqual(limit["bench"]["best_mib_s"], READ_LIMIT)
        self.assertAlmostEqual(limit["cycles_per_word"], cycles(READ_LIMIT))
        self.assertAlmostEqual(routine["of_read_limit"], rate / READ_LIMIT)
        self.assertEqual(result["fastest_peer"], "peer:avx2-harley-seal")

        sweep = result["sweep"]
        self.assertEqual(sweep["sizes_bytes"], [64 * 4**k for k in range(10)])
        self.assertEqual(sweep["rates_mib_s"]["peer:avx2-lookup"][2], 35000)
        self.assertEqual(sweep["rounds_mib_s"]["peer:avx2-lookup"][1][2], 35000)
        self.assertEqual(sweep["skipped"], {"peer:avx2-harley-seal": "skipped: this CPU lacks AVX2"})
        crossings = {c["peer"]: c["text"] for c in sweep["crossovers"]}
        self.assertEqual(crossings["peer:avx2-lookup"], "beats it from a size between 256 B and 1 KiB on")
        self.assertEqual(crossings["peer:ssse3-lookup"], "never beats it in the range 64 B..16 MiB")
        self.assertIn("skipped: this CPU lacks AVX2", crossings["peer:avx2-harley-seal"])
        self.assertIn("--benchmark_min_time=0.05", build.args("sweep", 2))
        self.assertIn("--benchmark_min_time=0.5", build.args("bench", 2))

        self.assertIn("peer:avx2-lookup against mpopcnt_array_4loop<MPopcnt_Mx86>: beats it from a size between "
                      "256 B and 1 KiB on", proc.stdout)
        self.assertIn(f"core clock: {CLOCK_MHZ:.1f} MHz (its readings agreed within 2%)", proc.stdout)
        with open(os.path.join(build.root, "t.md")) as markdown:
            self.assertIn("| routine | weighbits MiB/s |", markdown.read())

    def test_peer_table_and_core_clock(self):
        slow = {"core_clock_mhz": f"{CLOCK_MHZ / 2:.2f}"}
        cases = [
            ([{}], f"core clock: {CLOCK_MHZ:.1f} MHz (its readings agreed within 2%)", f"{cycles(READ_LIMIT):.2f}"),
            ([{}, {"core_clock_agreed": "false"}],
             "; but in round 2 its readings did not agree within 2%", f"{cycles(READ_LIMIT):.2f}"),
            # Each round at its own clock: the slower clock gives the fewer cycles for the same rate.
            ([{}, slow], f"core clock: {CLOCK_MHZ / 2:.1f} to {CLOCK_MHZ:.1f} MHz over the rounds",
             f"{cycles(READ_LIMIT) / 2:.2f}"),
            ([{"core_clock_mhz": None, "core_clock_agreed": None}],
             "core clock: unknown, so no cycles per word (weighbits_bench reports no core_clock_mhz", "-"),
        ]
        for contexts, clock_line, cycles_text in cases:
            with self.subTest(contexts=contexts):
                build = FakeBuild(self, bench=[bench_text(context=context) for context in contexts])
                proc = build.run("--rounds", str(len(contexts)))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(clock_line, proc.stdout)
                row = next(l for l in proc.stdout.splitlines() if l.startswith("peer:read-limit "))
                self.assertEqual(row.split()[-3:], [f"{READ_LIMIT:.0f}", cycles_text, "1.00"])

    def test_skipped_peer_is_named_not_rated(self):
        data = json.loads(bench_text())
        for entry in data["benchmarks"]:
            if entry["run_name"] == "peer:avx2-harley-seal":
                entry.update({"error_occurred": True, "error_message": "skipped: this CPU lacks AVX2"})
        proc, result = FakeBuild(self, bench=[json.dumps(data)]).run_json("--rounds", "1")
        row = next(l for l in proc.stdout.splitlines() if l.startswith("peer:avx2-harley-seal "))
        self.assertRegex(row, r" - +- +skipped: this CPU lacks AVX2$")
        self.assertEqual(result["fastest_peer"], "peer:avx2-lookup")

    def test_crossover_wording(self):
        sizes = [64, 256, 1024, 4096]
        routine = [10, 10, 10, 10]
        cases = [
            ([11, 11, 11, 11], "always beats it in the range 64 B..4 KiB"),
            ([9, 10, 9, 10], "never beats it in the range 64 B..4 KiB"),
            ([9, 9, 11, 11], "beats it from a size between 256 B and 1 KiB on"),
            ([11, 9, 11, 11], "beats it from a size between 256 B and 1 KiB on (and also at 64 B)"),
            ([9, 11, 11, 9], "beats it from a size between 64 B and 256 B on, up to 1 KiB; not at 4 KiB "
                             "(0.90 of its rate at 4 KiB)"),
            ([11, 11, 9, 9], "beats it up to 256 B; not from 1 KiB on (0.90 of its rate at 4 KiB)"),
            ([11, 9, 11, 9], "beats it at 1 KiB; not at 4 KiB (0.90 of its rate at 4 KiB) (and also at 64 B)"),
            ([None, 9, 11, 11], "beats it from a size between 256 B and 1 KiB on"),
        ]
        for peer, text in cases:
            with self.subTest(peer=peer):
                self.assertEqual(compare.crossover_text(sizes, peer, routine), text)
        self.assertEqual(compare.crossover_text(sizes, None, routine, "skipped: this CPU lacks AVX2"),
                         "cannot tell: the peer was skipped: this CPU lacks AVX2")

    def test_charts_are_written(self):
        if os.environ.get("WEIGHBITS_CHARTS") == "skip":
            self.skipTest("matplotlib is not installed for this Python (left out at configure time)")
        if "WEIGHBITS_CHARTS" not in os.environ and importlib.util.find_spec("matplotlib") is None:
            self.skipTest("matplotlib is not installed for this Python")
        build = FakeBuild(self)
        charts = os.path.join(build.root, "charts")
        proc = build.run("--rounds", "1", "--sweep", "--plot", charts)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for stem in ("weighbits-16kib", "weighbits-sweep"):
            with open(os.path.join(charts, f"{stem}.png"), "rb") as png:
                self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")
            with open(os.path.join(charts, f"{stem}.svg")) as svg:
                text = svg.read()
            self.assertIn("<svg", text)
            self.assertIn("GCC 12.2.0", text)
            self.assertIn("AMD EPYC", text)


class FilesTest(unittest.TestCase):
    """--diff and --summary read --json files and run nothing."""

    def results(self):
        a = FakeBuild(self).run_json("--rounds", "1")[1]
        b = FakeBuild(self, program=[program_text({X: 2.0})],
                      bench=[bench_text({X: 2.0}, context={"core_clock_mhz": None})]).run_json("--rounds", "1")[1]
        directory = tempfile.mkdtemp(prefix="compare-results-")
        self.addCleanup(shutil.rmtree, directory)
        paths = []
        for name, result in (("epyc-gcc-12.2.0.json", a), ("epyc-clang-14.json", b)):
            paths.append(os.path.join(directory, name))
            with open(paths[-1], "w") as out:
                json.dump(result, out)
        return directory, paths

    def row(self, text, name):
        return next(line for line in text.splitlines() if line.startswith(name + " "))

    def test_diff(self):
        _, (a, b) = self.results()
        proc = run_compare("--diff", a, b)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rate = report_rates(PROGRAM)[X]
        self.assertEqual(self.row(proc.stdout, X).split()[1:],
                         [f"{rate:.0f}", f"{2 * rate:.0f}", "2.000", f"{rate:.0f}", f"{2 * rate:.0f}", "2.000"])
        self.assertEqual(self.row(proc.stdout, Y).split()[3], "1.000")
        self.assertEqual(self.row(proc.stdout, "peer:read-limit").split()[1:],
                         [f"{READ_LIMIT:.0f}", f"{READ_LIMIT:.0f}", "1.000"])

    def test_summary(self):
        directory, _ = self.results()
        proc = run_compare("--summary", directory)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        heading = next(line for line in proc.stdout.splitlines() if line.startswith("routine or peer"))
        self.assertEqual(heading.split(), ["routine", "or", "peer", "epyc-clang-14", "epyc-gcc-12.2.0"])
        rate = report_rates(PROGRAM)[X]
        self.assertEqual(self.row(proc.stdout, X).split()[1:],
                         [f"{2 * rate:.0f}", f"{rate:.0f}", f"({cycles(rate):.2f})"])
        self.assertIn("epyc-clang-14: AMD EPYC (family 25, model 1); GCC 12.2.0", proc.stdout)


class BadInputTest(unittest.TestCase):
    def expect_failure(self, proc, phrase):
        self.assertEqual(proc.returncode, 3, proc.stdout + proc.stderr)
        lines = proc.stderr.splitlines()
        self.assertEqual(len(lines), 1, proc.stderr)
        self.assertTrue(lines[0].startswith("compare: "), lines[0])
        self.assertIn(phrase, lines[0])

    def test_bad_input(self):
        build_command = "cmake --preset release && cmake --build --preset release"

        def missing_program(build):
            os.remove(os.path.join(build.root, "weighbits"))
            return build.run()

        def failing_program(build):
            build.flag("program.fail", "weighbits: cannot write the report: No space left on device\n")
            return build.run()

        def no_json(build):
            build.give("bench", ["***WARNING*** not JSON at all\n"])
            return build.run()

        def not_json(build):
            path = os.path.join(build.root, "a.json")
            with open(path, "w") as out:
                out.write("{ broken")
            return run_compare("--diff", path, path)

        def not_ours(build):
            path = os.path.join(build.root, "a.json")
            with open(path, "w") as out:
                json.dump(BENCH, out)
            return run_compare("--diff", path, path)

        def summary_not_ours(build):
            directory = os.path.join(build.root, "results")
            os.makedirs(directory)
            with open(os.path.join(directory, "x.json"), "w") as out:
                json.dump({"format": "something-else"}, out)
            return run_compare("--summary", directory)

        def no_matplotlib(build):
            shadow = os.path.join(build.root, "shadow", "matplotlib")
            os.makedirs(shadow)
            with open(os.path.join(shadow, "__init__.py"), "w") as out:
                out.write("raise ImportError('No module named matplotlib')\n")
            return build.run("--plot", os.path.join(build.root, "charts"),
                             env={"PYTHONPATH": os.path.dirname(shadow)})

        cases = [
            ("missing build directory", lambda build: run_compare("--build", os.path.join(build.root, "nowhere")),
             "does not exist; build it with " + build_command),
            ("missing program", missing_program, "weighbits is missing; build it with " + build_command),
            ("failing program", failing_program,
             "weighbits failed with exit status 1: weighbits: cannot write the report: No space left on device"),
            ("no JSON", no_json, "weighbits_bench printed no JSON"),
            ("unknown flag", lambda build: build.run("--frobnicate"), "unrecognized arguments: --frobnicate"),
            ("zero rounds", lambda build: build.run("--rounds", "0"), "--rounds must be at least 1"),
            ("rounds not a number", lambda build: build.run("--rounds", "x"), "invalid int value: 'x'"),
            ("--diff of a file that is not JSON", not_json, "a.json is not JSON"),
            ("--diff of JSON that is not ours", not_ours, "is not a bench/compare --json file"),
            ("--summary over a file that is not ours", summary_not_ours, "x.json is not a bench/compare --json file"),
            ("--summary of a missing directory", lambda build: run_compare("--summary", "/nonexistent"),
             "/nonexistent is not a directory"),
            ("--plot without matplotlib", no_matplotlib, "python3-matplotlib"),
        ]
        for name, make, phrase in cases:
            with self.subTest(name):
                build = FakeBuild(self)
                proc = make(build)
                self.expect_failure(proc, phrase)
                if name == "--plot without matplotlib":
                    self.assertFalse(os.path.exists(os.path.join(build.state, "program.count")),
                                     "the programs ran before the missing matplotlib was found")

    def test_interrupt(self):
        build = FakeBuild(self)
        build.flag("bench.hang")
        environment = dict(os.environ, WEIGHBITS_COMPARE_CPUINFO=os.path.join(FIXTURES, "cpuinfo"))
        proc = subprocess.Popen([sys.executable, COMPARE, "--build", build.root], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=environment)
        started = os.path.join(build.state, "bench.started")
        deadline = time.monotonic() + 60
        while not os.path.exists(started) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(started), "the fake benchmark never started")
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual(err.splitlines(), ["compare: interrupted; no results written"])


if __name__ == "__main__":
    unittest.main()
