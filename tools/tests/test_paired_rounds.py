"""tools/paired-rounds over two fake builds of weighbits_bench, whose rates
are fixed in advance per run: the order of the runs, the ratios round by
round, times where no byte is counted, the fastest count of each level, the
pinning, and the one line of a failure."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "paired-rounds")

# A routine that needs POPCNT (x86-64-v2) and a peer that needs AVX2 (x86-64-v3).
ENTRIES = [{"name": "routine", "kind": "routine", "needs": "popcnt", "counts": True},
           {"name": "peer:avx2", "kind": "peer", "needs": "avx2", "counts": True},
           {"name": "peer:read-limit", "kind": "peer", "needs": "avx2", "counts": False}]
NEEDS = [{"name": "baseline", "level": "baseline", "builds_on": None},
         {"name": "popcnt", "level": "x86-64-v2", "builds_on": "baseline"},
         {"name": "avx2", "level": "x86-64-v3", "builds_on": "x86-64-v2"}]

# Prints Google Benchmark's JSON: for its Nth run, each entry at each of its
# sizes with the rate of that run (MiB/s) and a time per call of 1e4 / rate;
# notes its side, the run and the CPUs it may use in the log.
FAKE = r'''#!{python}
import json, os, sys
side, state = {side!r}, {state!r}
given = json.load(open(os.path.join(state, "given.json")))
path = os.path.join(state, side + ".count")
run = int(open(path).read()) + 1 if os.path.exists(path) else 1
open(path, "w").write(str(run))
with open(os.path.join(state, "log"), "a") as log:
    log.write("%s %s %s\n" % (side, ",".join(map(str, sorted(os.sched_getaffinity(0)))), " ".join(sys.argv[1:])))
if given.get("fail") == side:
    sys.stderr.write("weighbits_bench: something went wrong\n")
    sys.exit(1)
if given.get("garbage") == side:
    print("not json")
    sys.exit(0)
benchmarks = []
for name, rates in given[side].items():
    rate = rates[min(run, len(rates)) - 1]
    size = int(name.rsplit("/", 1)[1])
    benchmarks.append({{"name": name, "run_type": "iteration", "cpu_time": 1e4 / rate,
                       "bytes_per_second": rate * 1048576 if size else 0}})
context = {{"weighbits_entries": json.dumps(given["entries"]), "weighbits_needs": json.dumps(given["needs"])}}
json.dump({{"context": context, "benchmarks": benchmarks}}, sys.stdout)
'''


class PairedRounds(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="paired-rounds-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.cpu = min(os.sched_getaffinity(0))
        for side in ("base", "new"):
            with open(os.path.join(self.root, side), "w", encoding="utf-8") as script:
                script.write(FAKE.format(python=sys.executable, side=side, state=self.root))
            os.chmod(os.path.join(self.root, side), 0o755)

    def run_tool(self, base, new, *args, **given):
        with open(os.path.join(self.root, "given.json"), "w", encoding="utf-8") as out:
            json.dump({"base": base, "new": new, "entries": ENTRIES, "needs": NEEDS, **given}, out)
        return subprocess.run([sys.executable, TOOL, "--cpu", str(self.cpu), *args, os.path.join(self.root, "base"),
                               os.path.join(self.root, "new"), "--", "--size", "64"],
                              capture_output=True, text=True, timeout=60)

    def log(self):
        with open(os.path.join(self.root, "log"), encoding="utf-8") as file:
            return [line.split(" ", 2) for line in file.read().splitlines()]

    def row(self, proc, name):
        return next(line for line in proc.stdout.splitlines() if line.startswith(name + " "))

    def test_rounds_alternate_the_first_build_and_give_each_round_its_ratio(self):
        proc = self.run_tool({"routine/64": [100, 100, 200]}, {"routine/64": [110, 120, 180]}, "--rounds", "3")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual([side for side, _, _ in self.log()], ["base", "new", "new", "base", "base", "new"])
        self.assertEqual(self.row(proc, "routine/64").split()[-4:], ["1.100", "1.200", "0.900", "1.100"])
        for _, cpus, args in self.log():
            self.assertEqual((cpus, args), (str(self.cpu), "--benchmark_format=json --size 64"))

    def test_a_flag_of_one_side_reaches_that_side_alone(self):
        proc = self.run_tool({"routine/64": [100]}, {"routine/64": [100]}, "--rounds", "1", "--new-arg=--offset=16",
                             "--base-arg=--x")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual({side: args for side, _, args in self.log()},
                         {"base": "--benchmark_format=json --size 64 --x",
                          "new": "--benchmark_format=json --size 64 --offset=16"})

    def test_where_no_byte_is_counted_the_time_per_call_decides(self):
        # At 0 B: 10 ns a call, then 8: a ratio of 1.25, faster above 1 as for rates.
        proc = self.run_tool({"peer:avx2/0": [1000]}, {"peer:avx2/0": [1250]}, "--rounds", "1")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        row = self.row(proc, "peer:avx2/0").split()
        self.assertEqual((row[1:3], row[-1]), (["10.0", "ns"], "1.250"))
        proc = self.run_tool({"peer:avx2/64": [1000]}, {"peer:avx2/64": [1250]}, "--rounds", "1", "--time")
        self.assertEqual(self.row(proc, "peer:avx2/64").split()[1:3], ["10.0", "ns"])

    def test_each_level_takes_the_fastest_count_it_may_use(self):
        # v2 may use the routine alone, v3 the peer and the routine below it, which wins there in
        # round 1; the read limit counts nothing.
        base = {"routine/64": [100, 100], "peer:avx2/64": [150, 150], "peer:read-limit/64": [900, 900]}
        new = {"routine/64": [200, 120], "peer:avx2/64": [140, 300], "peer:read-limit/64": [900, 900]}
        proc = self.run_tool(base, new, "--rounds", "2", "--levels")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = proc.stdout.splitlines()
        self.assertIn("x86-64-v2 at 64 B: routine/64, routine/64, 2.000 1.200, 1.600", lines)
        self.assertIn("x86-64-v3 at 64 B: peer:avx2/64, peer:avx2/64, 1.333 2.000, 1.667", lines)
        self.assertFalse([line for line in lines if line.startswith("baseline at")])

    def test_a_failed_or_unreadable_run_is_one_line(self):
        for given, says in (({"fail": "new"}, "new failed with exit status 1: weighbits_bench: something went wrong"),
                            ({"garbage": "base"}, "printed what is not Google Benchmark's JSON")):
            with self.subTest(given=given):
                proc = self.run_tool({"routine/64": [100]}, {"routine/64": [100]}, **given)
                self.assertEqual(proc.returncode, 1)
                errors = [line for line in proc.stderr.splitlines() if not line.startswith("round ")]
                self.assertEqual(len(errors), 1, proc.stderr)
                self.assertIn(says, errors[0])
        proc = self.run_tool({}, {}, "--rounds", "0")
        self.assertEqual((proc.returncode, proc.stderr), (1, "paired-rounds: --rounds takes 1 or more, not 0\n"))


if __name__ == "__main__":
    unittest.main()
