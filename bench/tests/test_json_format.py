"""The --json file: a Google Benchmark JSON that Google Benchmark's own
tools/compare.py reads, with our figures beside it; and its reader, which
takes version 1 files and turns a file that lacks a field or holds the wrong
type into one line and exit status 3."""
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import fakes

REPO = os.path.normpath(os.path.join(fakes.HERE, os.pardir, os.pardir))
GBENCH_COMPARE = os.environ.get("WEIGHBITS_GBENCH_COMPARE",
                                os.path.join(REPO, "build", "deps", "benchmark-source", "tools", "compare.py"))
HOW_TO_GET_IT = ("set WEIGHBITS_GBENCH_COMPARE to Google Benchmark's tools/compare.py, or unpack Debian's source "
                 "package of benchmark into build/deps/benchmark-source (apt-get source benchmark; "
                 "tools/test-all-targets does it)")
SKIPPED_PEER = fakes.COUNTING_PEERS[-1]
SIZE = 4096
GB_KEYS = {"name": str, "run_name": str, "run_type": str, "real_time": float, "cpu_time": float, "time_unit": str,
           "bytes_per_second": float}


class ForTheClass:
    """FakeBuild cleans up through a test; files shared by a class's tests are cleaned up with the class."""

    def __init__(self, cls):
        self.addCleanup = cls.addClassCleanup


def make_file(cls, path, rounds, **build):
    proc = fakes.FakeBuild(ForTheClass(cls), **build).run("--rounds", str(rounds), "--quiet", "--size", str(SIZE),
                                                           "--json", path)
    if proc.returncode != 0:
        raise AssertionError(f"compare failed: {proc.stderr}")
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def write(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(data, out)
    return path


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="compare-results-")
        cls.addClassCleanup(shutil.rmtree, cls.directory, True)
        cls.a_path = os.path.join(cls.directory, "a.json")
        cls.b_path = os.path.join(cls.directory, "b.json")
        cls.a = make_file(cls, cls.a_path, 2, skips={SKIPPED_PEER: "skipped: this CPU or OS lacks AVX2"})
        cls.b = make_file(cls, cls.b_path, 1, rates=fakes.agreeing_rates(spread=0.02))


class GoogleBenchmarkJson(Files):
    def test_benchmarks_hold_every_repetition_as_google_benchmark_wrote_it(self):
        benchmarks = self.a["benchmarks"]
        timed = [name for name in fakes.NAMES if name != SKIPPED_PEER]
        repetitions = len(fakes.agreeing_rates()[fakes.NAMES[0]]["*"][0])  # the fake's, whatever it is asked for
        runs = self.a["batch_runs"]
        # Every batch's repetitions of each entry it timed, nothing else: no skip, no figure of ours.
        expected = [label for run in runs for label in (timed if run["kind"] == "16k" else
                                                        [f"{name}/{SIZE}" for name in timed])] * repetitions
        self.assertEqual(sorted(b["name"] for b in benchmarks), sorted(expected))
        self.assertEqual([(run["batch"], run["kind"]) for run in runs][:3], [(1, "16k"), (2, "16k"), (3, "sizes")])
        for entry in benchmarks:
            for key, kind in GB_KEYS.items():
                self.assertIsInstance(entry.get(key), kind, (key, entry))
            self.assertIn(entry["weighbits_round"], (1, 2))
            self.assertEqual(runs[entry["weighbits_batch"] - 1]["kind"], entry["weighbits_run"])
        # Every clock reading and every weighbits run with its rates.
        self.assertEqual([run["core_clock_mhz"] is not None for run in runs], [run["kind"] == "16k" for run in runs])
        self.assertEqual([run["run"] for run in self.a["weighbits_runs"]], [1, 2])
        self.assertEqual(self.a["weighbits_runs"][0]["rates_mib_s"], fakes.report_rates(fakes.PROGRAM))
        self.assertIsInstance(self.a["context"], dict)
        self.assertEqual({b["name"] for b in self.a["skipped_benchmarks"]}, {SKIPPED_PEER, f"{SKIPPED_PEER}/{SIZE}"})
        self.assertTrue(all(b["error_occurred"] for b in self.a["skipped_benchmarks"]))

    def gbench_compare(self, a, b):
        if not os.path.isfile(GBENCH_COMPARE):
            self.skipTest(f"Google Benchmark's compare.py is not at {GBENCH_COMPARE}: {HOW_TO_GET_IT}")
        dump = os.path.join(tempfile.mkdtemp(dir=self.directory), "diff.json")
        proc = subprocess.run([sys.executable, GBENCH_COMPARE, "--no-color", "-d", dump, "benchmarks", a, b],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout[-2000:] + proc.stderr)
        self.assertNotIn("Traceback", proc.stderr)
        with open(dump, encoding="utf-8") as file:
            return {row["name"]: row for row in json.load(file)}

    def test_google_benchmarks_compare_py_reads_two_of_our_files(self):
        rows = self.gbench_compare(self.a_path, self.b_path)
        count = {}
        for label, data in (("a", self.a), ("b", self.b)):
            for entry in data["benchmarks"]:
                count.setdefault(label, {})[entry["name"]] = count.get(label, {}).get(entry["name"], 0) + 1
        # Every entry both files timed, paired repetition by repetition (b has
        # one round, a two), and the geometric mean, which a skip's times of
        # 0 would have zeroed and dropped.
        self.assertEqual(set(rows), set(count["a"]) | {"OVERALL_GEOMEAN"})
        for name, row in rows.items():
            if name != "OVERALL_GEOMEAN":
                self.assertEqual(len(row["measurements"]), min(count["a"][name], count["b"][name]), name)
        self.assertGreater(rows["OVERALL_GEOMEAN"]["measurements"][0]["real_time"], 0)

    def test_google_benchmarks_compare_py_reads_the_committed_results(self):
        directory = os.path.join(REPO, "docs", "results")
        current = []
        for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
            with open(os.path.join(directory, name), encoding="utf-8") as file:
                # From version 2 on, a file holds Google Benchmark's repetitions.
                if json.load(file).get("version", 0) >= 2:
                    current.append(os.path.join(directory, name))
        if len(current) < 2:
            self.skipTest(f"docs/results holds {len(current)} file(s) of version 2 or later; "
                          "version 1 files are read by --diff and --summary (Reading)")
        self.assertIn("OVERALL_GEOMEAN", self.gbench_compare(current[0], current[1]))


def unfit(path, value=None, remove=False):
    """A change to a file at `path` (a list of keys and indices): set to value, or remove."""
    def change(data):
        *parents, last = path
        for key in parents:
            data = data[key]
        if remove:
            del data[last]
        else:
            data[last] = value
    return change


# (what is wrong, the change, what the line says after "holds the wrong type there: ")
UNFIT = [
    ("no cpu", unfit(["cpu"], remove=True), "cpu is missing"),
    ("a routine without a name", unfit(["routines", 0, "name"], remove=True), "routines[0].name is missing"),
    ("a peer whose name is a number", unfit(["peers", 0, "name"], 5), "peers[0].name should be a string"),
    ("a figure without its median", unfit(["routines", 0, "bench", "median_mib_s"], remove=True),
     "routines[0].bench.median_mib_s is missing"),
    ("a median that is a string", unfit(["measurements", 0, "median_mib_s"], "fast"),
     "measurements[0].median_mib_s should be a number"),
    ("a measurement without its size", unfit(["measurements", 0, "size"], remove=True),
     "measurements[0].size is missing"),
    ("a sample that is a string", unfit(["routines", 0, "program", "samples_mib_s"], ["fast"]),
     "routines[0].program.samples_mib_s[0] should be a number"),
    ("no core clock", unfit(["core_clock"], remove=True), "core_clock is missing"),
    ("a core clock that is a string", unfit(["core_clock"], "3 GHz"), "core_clock should be an object"),
    ("a core clock with a top and no bottom", unfit(["core_clock", "mhz_min"], None),
     "core_clock.mhz_min and mhz_max should both be numbers or both null"),
    ("a clock that moved by a string", unfit(["core_clock", "moved"], {"low_round": 1, "high_round": 2, "by": "5%"}),
     "core_clock.moved.by should be a number"),
    ("rounds that are true", unfit(["rounds"], True), "rounds should be an integer"),
    ("routines that are an object", unfit(["routines"], {}), "routines should be a list"),
    ("a routine that is a string", unfit(["routines", 0], "fast"), "routines[0] should be an object"),
    ("a placement range without its lowest", unfit(["routines", 0, "placement"], {"medians_mib_s": [1], "high": 1}),
     "routines[0].placement.low is missing"),
    ("a decision of no outcome it knows", unfit(["answer", 0, "decision", "outcome"], "sure"),
     "answer[0].decision.outcome should be one of faster, equivalent, undecided"),
    ("a level's decision with one end to its interval",
     unfit(["answer", 0, "levels", "baseline", "decision", "interval"], [1.0]),
     "answer[0].levels.baseline.decision.interval should be two numbers"),
    ("a placement median that is a string",
     unfit(["routines", 0, "placement"], {"medians_mib_s": ["fast"], "low": 1, "high": 1}),
     "routines[0].placement.medians_mib_s[0] should be a number"),
]

# (what is wrong, the file's text, what the line says, whether it is
# compare's, which --summary refuses, or another program's, which it leaves out)
NOT_OURS = [
    ("a file of a later version", '{"format": "weighbits-compare", "version": 5}',
     "this script reads versions 1, 2, 3, 4", True),
    ("a version that is true", '{"format": "weighbits-compare", "version": true}', "format version True", True),
    ("a file of another format", '{"context": {}, "benchmarks": []}', "is not a bench/compare --json file", False),
    ("a file holding NaN", '{"format": "weighbits-compare", "version": 2, "rounds": NaN}',
     "is not JSON (NaN is not a number JSON allows)", True),
    ("a file that is not UTF-8", b'{"format": "\xff"}', "is not JSON (it is not UTF-8 text)", False),
]


def version_1(data):
    """A fresh file in version 1's shape: a best and per-round rates for each
    figure, no samples, no measurements, no "moved" in the core clock."""
    old = copy.deepcopy(data)
    old["version"] = 1
    for key in ("measurements", "benchmarks", "context", "skipped_benchmarks", "answer"):
        old.pop(key, None)
    for entry in old["routines"] + old["peers"]:
        for instrument in ("program", "bench"):
            fig = entry.get(instrument)
            if fig:
                entry[instrument] = {"best_mib_s": max(fig["samples_mib_s"]), "spread": 0.95,
                                     "rounds_mib_s": [max(samples) for samples in fig["rounds_mib_s"]]}
    old["core_clock"] = {"readings_mhz": [3056.6, 3208.8, 3093.8], "agreed_per_round": [True, True, True],
                         "agreed": True, "mhz_min": 3056.6, "mhz_max": 3208.8, "why_missing": None}
    return old


class Reading(Files):
    def assert_one_line(self, proc, says):
        self.assertEqual(proc.returncode, 3, proc.stdout[-1000:] + proc.stderr)
        self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
        self.assertTrue(proc.stderr.startswith("compare: "), proc.stderr)
        self.assertNotIn("internal error", proc.stderr)
        self.assertIn(says, proc.stderr)

    def both_ways(self, content):
        """--diff of a file (data, text or bytes) against a good one, and
        --summary of a directory holding both."""
        content = json.dumps(content) if isinstance(content, dict) else content
        directory = tempfile.mkdtemp(dir=self.directory)
        path = os.path.join(directory, "tried.json")
        with open(path, "wb") as out:
            out.write(content.encode("utf-8") if isinstance(content, str) else content)
        write(directory, "good.json", self.b)
        return [fakes.run_compare("--diff", path, self.b_path), fakes.run_compare("--summary", directory)]

    def test_a_file_that_lacks_a_field_or_holds_the_wrong_type_gets_one_line(self):
        for what, change, says in UNFIT:
            data = copy.deepcopy(self.a)
            change(data)
            for proc in self.both_ways(data):
                with self.subTest(what, mode=proc.args[2]):
                    self.assert_one_line(proc, f"lacks a field it needs or holds the wrong type there: {says}")

    def test_a_file_that_is_not_ours_gets_one_line(self):
        for what, text, says, ours in NOT_OURS:
            for proc in self.both_ways(text):
                with self.subTest(what, mode=proc.args[2]):
                    if ours or proc.args[2] == "--diff":
                        self.assert_one_line(proc, says)
                    else:
                        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                        self.assertIn("tried.json: not a file of compare's --json", fakes.unwrapped(proc.stdout))

    def test_samples_are_optional(self):
        data = copy.deepcopy(self.a)
        for fig in [m for m in data["measurements"]] + [e[key] for e in data["routines"] + data["peers"]
                                                        for key in ("program", "bench") if e.get(key)]:
            for key in ("samples_mib_s", "samples", "ci95_mib_s", "rounds_mib_s"):
                fig.pop(key, None)
        diff, summary = self.both_ways(data)
        self.assertEqual((diff.returncode, summary.returncode), (0, 0), diff.stderr + summary.stderr)
        # Beyond noise cannot be told without samples: n/a, and no test's p-value.
        self.assertTrue([line for line in diff.stdout.splitlines() if line.endswith(" n/a")], diff.stdout)
        self.assertNotIn("(p=", diff.stdout)

    def test_a_file_from_before_placements_is_read(self):
        data = copy.deepcopy(self.a)
        for routine in data["routines"]:
            del routine["placement"]
        diff, summary = self.both_ways(data)
        self.assertEqual((diff.returncode, summary.returncode), (0, 0), diff.stderr + summary.stderr)

    def test_a_version_1_file_is_read_and_its_moving_clock_named(self):
        diff, summary = self.both_ways(version_1(self.a))
        self.assertEqual((diff.returncode, summary.returncode), (0, 0), diff.stderr + summary.stderr)
        clock = next(line for line in fakes.unwrapped(summary.stdout).splitlines() if "3056.6 to 3208.8 MHz" in line)
        self.assertIn("it moved by 5.0% between round 1 and round 2", clock)
        self.assertNotIn("agreed within 2%", clock)


if __name__ == "__main__":
    unittest.main()
