"""bench/compare's command line, run on fake instruments: output paths
checked before anything runs, files written whole or not at all, progress
on standard error, what the output says about the host, and the exports and
selections (--csv, --filter, flags after --)."""
import csv
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

import fakes

FIRST = fakes.ROUTINES[0]
WHAT = (r"(?:batch \d+ (?:at 16 KiB|at \d+ sizes?|of \d+ routines? and their placements at 16 KiB): \d+ "
        r"entr(?:y|ies), \d+ repetitions? each|weighbits, its own run, whole)")
LINE = re.compile(rf"^compare: \[\d+:\d\d\] {WHAT}; (?P<open>nothing decided yet|undecided: [^;]+); (?P<left>\d+) s "
                  r"of the (?P<budget>\d+) s budget left$")
FIXED_LINE = re.compile(rf"^compare: \[\d+:\d\d\] round (\d+)/(\d+): {WHAT}$")
HARLEY_SEAL, LOOKUP = "peer:avx2-harley-seal", "peer:avx2-lookup"


def close_race(margin=1.005, wobble=0.03):
    """The recorded rates, but for two peers within half a percent of each
    other, whose batches move apart by 3% each way: a race no budget of a
    few seconds decides."""
    rates = fakes.agreeing_rates()
    rates[LOOKUP] = {"*": [[rate * margin for rate in rates[HARLEY_SEAL]["*"][0]]]}
    return rates, {HARLEY_SEAL: wobble, LOOKUP: wobble}


def stderr_lines(proc):
    return proc.stderr.splitlines()


class OutputPaths(unittest.TestCase):
    def setUp(self):
        self.build = fakes.FakeBuild(self)
        # Were a program to run, it would hang: a path check that came late
        # would show as a time-out of this test, not as a slow pass.
        self.build.flag("program.hang")
        self.build.flag("bench.hang")
        self.root = self.build.root
        self.a_file = os.path.join(self.root, "a-file")
        with open(self.a_file, "w", encoding="utf-8") as out:
            out.write("not a directory\n")
        self.self_link = os.path.join(self.root, "loop")
        os.symlink("loop", self.self_link)

    def test_a_path_that_cannot_be_written_fails_at_once(self):
        rows = [
            ("--json", os.path.join(self.root, "missing", "out.json"), "does not exist"),
            ("--csv", os.path.join(self.a_file, "out.csv"), "is not a directory"),
            ("--markdown", self.root, "is a directory"),
            ("--plot", os.path.join(self.root, "missing", "charts"), "cannot be created there"),
            ("--plot", self.a_file, "not a directory"),
            ("--plot", self.self_link, "not a directory"),
        ]
        if os.path.isdir("/sys"):  # not writable even for root
            rows.append(("--json", "/sys/compare-out.json", "cannot write in /sys"))
        for flag, path, says in rows:
            with self.subTest(flag=flag, path=path):
                proc = self.build.run("--rounds", "1", flag, path, timeout=60)
                self.assertEqual(proc.returncode, 3, proc.stderr)
                self.assertEqual(len(stderr_lines(proc)), 1, proc.stderr)
                self.assertIn(f"compare: {flag} {path}", proc.stderr)
                self.assertIn(says, proc.stderr)
                self.assertEqual((self.build.ran("program"), self.build.ran("bench")), (0, 0))

    def test_outputs_the_final_write_would_refuse_fail_at_once(self):
        charts = os.path.join(self.root, "po")  # a run's charts, already there
        os.mkdir(charts)
        rows = [
            ("a name longer than a name may be", ("--json", os.path.join(self.root, "n" * 256 + ".json")),
             f"compare: --json {self.root}/{'n' * 256}.json: File name too long"),
            ("--json and --csv on the charts' files", ("--plot", charts, "--json",
                                                       os.path.join(charts, "weighbits-16kib.svg"), "--csv",
                                                       os.path.join(charts, "weighbits-cycles.png")),
             f"compare: --json and --plot {charts} name the same file, {charts}/weighbits-16kib.svg"),
        ]
        for what, args, says in rows:
            with self.subTest(what):
                proc = self.build.run("--rounds", "1", *args, timeout=60)
                self.assertEqual(proc.returncode, 3, proc.stderr)
                self.assertEqual(len(stderr_lines(proc)), 1, proc.stderr)
                self.assertTrue(proc.stderr.startswith(says), proc.stderr)
                self.assertEqual((self.build.ran("program"), self.build.ran("bench")), (0, 0))
                self.assertEqual(os.listdir(charts), [])

    def test_the_file_standard_output_writes_to_is_refused_at_once(self):
        report = os.path.join(self.root, "so.out")
        for path in ("/proc/self/fd/1", "/dev/stdout", report):
            with self.subTest(path=path):
                with open(report, "w", encoding="utf-8") as out:
                    proc = subprocess.run([sys.executable, fakes.COMPARE, "--build", self.root, "--rounds", "1",
                                           "--json", path], stdout=out, stderr=subprocess.PIPE, text=True,
                                          env=dict(os.environ, WEIGHBITS_COMPARE_PROC_STAT=self.build.proc_stat),
                                          timeout=60)
                self.assertEqual(proc.returncode, 3, proc.stderr)
                self.assertEqual(stderr_lines(proc), [f"compare: --json {path} is the file that standard output "
                                                      "writes to: give the output its own path"])
                self.assertEqual((self.build.ran("program"), self.build.ran("bench")), (0, 0))

    def test_plot_creates_its_directory_when_the_parent_exists(self):
        build = fakes.FakeBuild(self)
        charts = os.path.join(build.root, "charts")
        package = fakes.compare_package()
        with mock.patch.object(package.plot, "load_pyplot", return_value=object()), \
                mock.patch.object(package.plot, "render", return_value={"chart.png": b"\x89PNG"}):
            status, stdout, _ = fakes.compare_in_process("--build", build.root, "--rounds", "1", "--quiet",
                                                         "--plot", charts)
        self.assertEqual(status, 0, stdout)
        with open(os.path.join(charts, "chart.png"), "rb") as file:
            self.assertEqual(file.read(), b"\x89PNG")


KEEP = b'{"format":"weighbits-compare","version":1}\n'


class WholeFiles(unittest.TestCase):
    def setUp(self):
        self.build = fakes.FakeBuild(self)
        self.directory = tempfile.mkdtemp(dir=self.build.root)
        self.keep = os.path.join(self.directory, "keep.json")
        with open(self.keep, "wb") as out:
            out.write(KEEP)

    def assert_kept(self):
        with open(self.keep, "rb") as file:
            self.assertEqual(file.read(), KEEP)
        self.assertEqual(os.listdir(self.directory), ["keep.json"])  # no temporary file left

    def test_a_file_size_limit_fails_the_write_and_keeps_the_old_file(self):
        # ulimit -f 1: 512 bytes, far less than the file; a write past it fails with EFBIG.
        command = ["sh", "-c", 'ulimit -f 1 && exec "$@"', "sh", sys.executable, fakes.COMPARE, "--build",
                   self.build.root, "--rounds", "1", "--quiet", "--json", self.keep]
        proc = subprocess.run(command, capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertEqual(stderr_lines(proc), [f"compare: cannot write {self.keep}: File too large; "
                                              "the file is as it was"])
        self.assert_kept()

    def test_ctrl_c_during_a_run_keeps_the_old_file(self):
        self.build.flag("program.hang")
        command = [sys.executable, fakes.COMPARE, "--build", self.build.root, "--rounds", "1", "--json", self.keep]
        # Ctrl-C is SIGINT; a test runner started in the background may have it ignored, which the child inherits.
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(proc.kill)
        started = os.path.join(self.build.state, "program.started")
        deadline = time.monotonic() + 60
        while not os.path.exists(started) and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(started), "weighbits never started")
        proc.send_signal(signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, stderr)
        self.assertEqual(stderr.splitlines()[-1], "compare: interrupted; no results written")
        self.assert_kept()

    def test_ctrl_c_among_the_files_names_those_written(self):
        package = fakes.compare_package()
        csv_path = os.path.join(self.directory, "out.csv")
        write = package.write_whole.write_output

        def interrupted_at_the_second(path, data):
            if path == csv_path:
                raise KeyboardInterrupt
            write(path, data)

        with mock.patch.object(package.write_whole, "write_output", side_effect=interrupted_at_the_second):
            status, _, stderr = fakes.compare_in_process("--build", self.build.root, "--rounds", "1", "--quiet",
                                                         "--json", self.keep, "--csv", csv_path)
        self.assertEqual(status, 130)
        self.assertEqual(stderr, f"compare: interrupted; wrote {self.keep} only\n")
        self.assertFalse(os.path.exists(csv_path))


class Progress(unittest.TestCase):
    def test_one_line_per_batch_and_run_with_what_is_undecided_and_the_budget_left(self):
        build = fakes.FakeBuild(self)
        budget = fakes.compare_package().plan.default_budget([4096])
        with tempfile.TemporaryFile("w+", encoding="utf-8") as stderr:
            proc = subprocess.run([sys.executable, fakes.COMPARE, "--build", build.root, "--size", "4096"],
                                  stdout=subprocess.PIPE, stderr=stderr, text=True, timeout=120)
            stderr.seek(0)
            lines = stderr.read().splitlines()
        self.assertEqual(proc.returncode, 0, lines)
        self.assertEqual(len(lines), build.ran("bench") + build.ran("sizes") + build.ran("program"), lines)
        matches = [LINE.match(line) for line in lines]
        self.assertTrue(all(matches), lines)
        self.assertEqual({int(match["budget"]) for match in matches}, {budget})
        self.assertEqual((matches[0]["open"], int(matches[0]["left"])), ("nothing decided yet", budget))
        self.assertTrue(lines[1].split("] ")[1].startswith("weighbits, its own run, whole;"), lines[1])
        self.assertIn("batch 3 at 1 size: ", lines[3])
        self.assertRegex(lines[2], r"; undecided: \d+ picks, 16 verdicts;")  # nothing decided before 8 batches
        left = [int(match["left"]) for match in matches]
        self.assertEqual(left, sorted(left, reverse=True))

    def test_the_fixed_design_names_its_rounds(self):
        build = fakes.FakeBuild(self)
        proc = build.run("--rounds", "2", "--size", "64", "--size", "4096")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = stderr_lines(proc)
        matches = [FIXED_LINE.match(line) for line in lines]
        self.assertTrue(all(matches), lines)
        self.assertEqual([match.group(1, 2) for match in matches].count(("2", "2")), 1 + 2 * 8)
        self.assertIn("batch 3 at 2 sizes: ", lines[3])
        self.assertEqual(len(lines), build.ran("bench") + build.ran("sizes") + build.ran("program"))

    def test_quiet_prints_no_progress(self):
        proc = fakes.FakeBuild(self).run("--rounds", "1", "--quiet")
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))

    def test_the_cost_of_a_batch_is_learnt_from_those_run(self):
        sampler = fakes.compare_package().sampler
        costs = sampler.Costs()
        start = sampler.START_SECONDS["16k"]
        self.assertAlmostEqual(costs.estimate("16k", 10, 4), start + 50 * sampler.REPETITION_COST * 0.01)
        costs.note("16k", 25, 1, 1.5)  # 50 units
        costs.note("16k", 5, 9, 1.0)  # 50 units again: no slope to fit yet
        # One size seen: the cost per repetition it took, or the first guess where that is higher.
        self.assertAlmostEqual(costs.estimate("16k", 10, 4), start + 50 * max(sampler.REPETITION_COST * 0.01,
                                                                               (1.0 - start) / 50))
        costs.note("16k", 10, 9, 2.0)  # 100 units: the least squares line through the three is 0.5 s + 0.015 s a unit
        self.assertAlmostEqual(costs.estimate("16k", 10, 19), 0.5 + 0.015 * 200, places=6)
        self.assertAlmostEqual(costs.estimate("sizes", 10, 4), sampler.START_SECONDS["sizes"] + 50 * 1.3 * 0.005)


class Sampling(unittest.TestCase):
    """The sampler through the command: it times only what an open
    decision needs, by Google Benchmark's filter, stops at the budget, and
    names what it could not decide."""

    def test_the_filter_narrows_to_what_is_undecided(self):
        rates, wobble = close_race()
        build = fakes.FakeBuild(self, rates=rates, wobble=wobble)
        proc, result = build.run_json("--budget", "4", "--quiet")
        self.assertEqual(proc.returncode, 2, proc.stdout + proc.stderr)
        self.assertGreater(build.ran("bench"), 9, "the budget allows more than eight batches")
        first, later = build.args("bench", 1), build.args("bench", 9)  # before eight batches, and after
        sampler = fakes.compare_package().sampler
        self.assertIn("--benchmark_filter=" + sampler.bench_filter(fakes.NAMES, "16k"), first)
        self.assertIn("--benchmark_filter=" + sampler.bench_filter([LOOKUP, HARLEY_SEAL], "16k"), later)
        self.assertIn("--no-core-clock", later)  # every verdict is made: no clock is read for them
        self.assertNotIn("--no-core-clock", first)
        repetitions = [int(args[2].split("=")[1]) for args in (first, later)]
        self.assertLess(repetitions[0], repetitions[1])  # fewer entries, more repetitions each
        self.assertEqual(result["stopped"], "budget")
        self.assertLessEqual(result["sampling_seconds"], 4)
        self.assertEqual((result["budget_seconds"], result["verdict"]["ok"]), (4, fakes.ROUTINES))
        text = fakes.unwrapped(proc.stdout)
        self.assertIn(f"undecided: the fastest at 16 KiB: {LOOKUP} against {HARLEY_SEAL}, ratio", text)
        self.assertRegex(text, r"to settle it: a --budget of about \d+ s, --pin N, or a quieter host")
        self.assertIn("decisions: 2 faster, 0 equivalent, 1 undecided; measured in ", text)

    def test_sampling_stops_once_everything_is_decided(self):
        build = fakes.FakeBuild(self)
        proc, result = build.run_json("--quiet")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        # Eight batches give every decision its first interval, the same values every time: decided.
        self.assertEqual((result["stopped"], build.ran("bench"), build.ran("program")), ("decided", 8, 1))
        self.assertEqual(result["decisions"]["undecided"], 0)

    def test_a_run_of_weighbits_slower_than_google_benchmark_is_run_again(self):
        x = fakes.ROUTINES[-1]
        slow = fakes.program_text({x: 0.5 * fakes.report_rates(fakes.PROGRAM)[x]})
        for what, program, verdict in (("a dip of one run", [slow, fakes.PROGRAM], "ok"),
                                       ("slower in both", [slow], "disagrees")):
            with self.subTest(what):
                build = fakes.FakeBuild(self, program=program)
                proc, result = build.run_json("--quiet")
                self.assertEqual(build.ran("program"), 2, proc.stdout)
                routine = next(r for r in result["routines"] if r["name"] == x)
                self.assertEqual((routine["verdict"], routine["program"]["samples"]), (verdict, 2))
                self.assertEqual(proc.returncode, 1 if verdict == "disagrees" else 0, proc.stdout)

    def test_a_half_percent_lead_is_equivalent_in_the_answer(self):
        rates, wobble = close_race(wobble=0.001)
        build = fakes.FakeBuild(self, rates=rates, wobble=wobble)
        proc, result = build.run_json("--quiet")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(result["answer"][0]["decision"]["outcome"], "equivalent")
        self.assertIn(f"answer: use {LOOKUP} (x86-64-v3) at 16 KiB ({HARLEY_SEAL} is within 2% at 16 KiB)",
                      fakes.unwrapped(proc.stdout))
        proc, result = build.run_json("--quiet", "--margin", "0.001")
        self.assertEqual(result["answer"][0]["decision"]["outcome"], "faster")


class Host(unittest.TestCase):
    def test_warnings_are_shown_once_each(self):
        build = fakes.FakeBuild(self, contexts=[{"cpu_scaling_enabled": True}], stderr="bench: a warning\n",
                                program_stderr="weighbits: a warning\n")
        proc = build.run("--rounds", "2", "--size", "4096", "--quiet")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for line in ("note: Google Benchmark: the library was built as DEBUG, as Debian's package is; the timed code "
                     "is weighbits_bench's own, built with this build's flags, so only the library's timing around "
                     "it runs unoptimised",
                     "note: Google Benchmark: CPU scaling is enabled; the real time measurements may be noisy "
                     "and will incur extra overhead", "note: bench: a warning", "note: weighbits: a warning"):
            with self.subTest(line=line):
                self.assertEqual(fakes.unwrapped(proc.stdout).splitlines().count(line), 1, proc.stdout[:1500])

    def test_a_clock_that_moved_names_its_batches(self):
        # (readings per round, what the clock line says, the batches it names as moved between): round 1 is
        # the batch before weighbits' first run and the eight after it, round 2's first batch is the 10th.
        rows = [([2900.0, 3000.0, 2950.0], "it moved by 3.4% between batch", {1, 10}),
                ([3000.0, 2900.0], "it moved by 3.4% between batch", {1, 10}),
                ([2900.0, 2929.0], "core clock: 2900.0 to 2929.0 MHz", set())]
        for readings, says, batches in rows:
            with self.subTest(readings=readings):
                contexts = [{"core_clock_mhz": str(mhz)} for mhz in readings]
                proc = fakes.FakeBuild(self, contexts=contexts).run("--rounds", str(len(readings)), "--quiet")
                clock = fakes.unwrapped(proc.stdout).splitlines()[1]
                self.assertIn(says, clock)
                self.assertEqual({int(n) for n in re.findall(r"batch (\d+)", clock)}, batches, clock)
                self.assertEqual("agreed within 2%" in clock, not batches, clock)

    @unittest.skipUnless(hasattr(os, "sched_setaffinity"), "this OS cannot pin a process to a CPU")
    def test_pin_runs_both_programs_on_one_cpu(self):
        cpu = max(os.sched_getaffinity(0))
        build = fakes.FakeBuild(self)
        proc = build.run("--rounds", "1", "--quiet", "--pin", str(cpu))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(f"pinned: both programs ran on CPU {cpu}; no step lost more than 5%", proc.stdout)
        self.assertEqual((build.cpus("program"), build.cpus("bench")), ({cpu}, {cpu}))

    @unittest.skipUnless(hasattr(os, "sched_setaffinity"), "this OS cannot pin a process to a CPU")
    def test_a_shared_cpu_is_named_and_its_steps_left_out(self):
        cpu = max(os.sched_getaffinity(0))
        # weighbits' first run and the first batch: each step's CPU ran other tasks for 5 s of 10 and lost
        # 0.2 s to steal; every other step was idle but for the fakes themselves. The first run also
        # doubles X's rate, which must not reach the verdict.
        shared, free = [500, 20, 480], [0, 0, 1000]
        x = fakes.ROUTINES[-1]
        doubled = fakes.program_text({x: 2 * fakes.report_rates(fakes.PROGRAM)[x]})
        build = fakes.FakeBuild(self, program=[doubled, fakes.PROGRAM],
                                stat_steps={"program": [shared, free], "bench": [shared, free]})
        proc, result = build.run_json("--rounds", "2", "--quiet", "--pin", str(cpu))
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        lost = result["host"]["lost"]
        first_run = next(figure for figure in lost if figure["run"] == 1)
        first_batch = next(figure for figure in lost if figure["batch"] == 1)
        for figure in (first_run, first_batch):
            self.assertAlmostEqual(figure["steal_fraction"], 0.02)
            self.assertAlmostEqual(figure["lost_fraction"], 0.52, delta=0.02)  # less what the fakes ran themselves
            self.assertAlmostEqual(figure["other_tasks_fraction"], 0.50, delta=0.02)
        self.assertLess(max(f["lost_fraction"] for f in lost if f not in (first_run, first_batch)), 0.05)
        self.assertEqual((result["host"]["batches_left_out"], result["host"]["runs_left_out"]), ([1], [1]))
        routine = next(r for r in result["routines"] if r["name"] == x)
        self.assertEqual((routine["program"]["samples"], routine["verdict"]), (1, "ok"))
        text = " ".join(proc.stdout.split())
        # The fakes' own processor time, which a loaded host stretches, is taken off the other tasks' 50%:
        # the line must give the figures that the JSON holds.
        pinned = re.search(rf"pinned: both programs ran on CPU {cpu}, not alone: (weighbits' run 1|batch 1) lost "
                           rf"(\d+)% of its wall time \(other tasks on CPU {cpu} (\d+)%, steal 2\.0%\)", text)
        self.assertIsNotNone(pinned, text)
        figure = first_run if pinned[1].startswith("weighbits") else first_batch
        self.assertAlmostEqual(int(pinned[2]) / 100, figure["lost_fraction"], delta=0.01)
        self.assertAlmostEqual(int(pinned[3]) / 100, figure["other_tasks_fraction"], delta=0.01)
        self.assertNotIn(f"CPU {cpu} alone", text)
        self.assertIn("batch 1 lost more than 5%: kept out of the decisions and the figures, which come from the "
                      "other 16", text)
        self.assertIn("weighbits' run 1 lost more than 5%: kept out of the verdicts", text)

    @unittest.skipUnless(hasattr(os, "sched_setaffinity"), "this OS cannot pin a process to a CPU")
    def test_pin_to_a_cpu_this_process_may_not_use_fails(self):
        build = fakes.FakeBuild(self)
        proc = build.run("--rounds", "1", "--pin", str(max(os.sched_getaffinity(0)) + 1))
        self.assertEqual(proc.returncode, 3)
        self.assertEqual(len(stderr_lines(proc)), 1, proc.stderr)
        self.assertIn("may run only on CPUs", proc.stderr)
        self.assertEqual(build.ran("program"), 0)

    def test_google_benchmark_variables_are_cleared_and_named(self):
        build = fakes.FakeBuild(self, gbench_filter=True)
        proc = build.run("--rounds", "1", "--quiet",
                         env={"BENCHMARK_FILTER": re.escape(fakes.READ_LIMIT), "BENCHMARK_REPETITIONS": "1"})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(fakes.last_line(proc), f"verdict: {len(fakes.ROUTINES)} ok")
        self.assertIn("cleared from the environment of the runs: BENCHMARK_FILTER, BENCHMARK_REPETITIONS",
                      proc.stdout)


class WindowsBuild(unittest.TestCase):
    def test_a_windows_build_runs_through_its_emulator_with_longer_repetitions(self):
        # A MinGW build tree: .exe programs and the emulator CMake recorded.
        build = fakes.FakeBuild(self)
        for path in (os.path.join(build.root, "weighbits"), os.path.join(build.root, "bench", "weighbits_bench")):
            os.rename(path, path + ".exe")
        with open(os.path.join(build.root, "CMakeCache.txt"), "w", encoding="utf-8") as cache:
            cache.write("CMAKE_CROSSCOMPILING_EMULATOR:FILEPATH=/usr/bin/env\n")
        proc = build.run("--rounds", "1", "--quiet")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertTrue(fakes.last_line(proc).startswith("verdict: "))
        windows_min_time = fakes.compare_package().sampler.WINDOWS_MIN_TIME
        self.assertIn(f"--benchmark_min_time={windows_min_time}", build.args("bench"))


class Exports(unittest.TestCase):
    def test_csv_has_a_row_per_instrument_entry_and_size(self):
        build = fakes.FakeBuild(self)
        path = os.path.join(build.root, "out.csv")
        proc, result = build.run_json("--rounds", "1", "--quiet", "--size", "4096", "--csv", path)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(path, encoding="utf-8", newline="") as file:
            rows = list(csv.reader(file))
        self.assertEqual(rows[0], ["instrument", "name", "size", "median_mib_s", "ci95_low", "ci95_high", "samples",
                                   "level", "placement"])
        found = {(row[0], row[1], int(row[2])): (float(row[3]), int(row[6])) for row in rows[1:]}
        self.assertEqual(len(found), len(rows) - 1)
        expected = {(m["instrument"], m["name"], m["size"]): (round(m["median_mib_s"], 3), m["samples"])
                    for m in result["measurements"]}
        self.assertEqual(found, expected)
        self.assertEqual(len(found), len(fakes.ROUTINES) + 2 * len(fakes.NAMES))

    def test_filter_selects_routines_and_reaches_the_bench(self):
        chosen = fakes.ROUTINES[:2]
        pattern = "^(" + "|".join(re.escape(name) for name in chosen) + ")$"
        build = fakes.FakeBuild(self, gbench_filter=True)
        proc, result = build.run_json("--rounds", "1", "--quiet", "--filter", pattern)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        sampler = fakes.compare_package().sampler
        self.assertIn("--benchmark_filter=" + sampler.bench_filter(chosen, "16k"), build.args("bench"))
        self.assertEqual(result["verdict"]["ok"], chosen)
        self.assertEqual(fakes.last_line(proc), f"verdict: 2 ok, {len(fakes.ROUTINES) - 2} not compared "
                                                "(left out by --filter)")
        self.assertTrue(fakes.table_row(proc.stdout, chosen[0]))
        for name in (fakes.ROUTINES[-1], fakes.READ_LIMIT):
            self.assertIsNone(fakes.table_row(proc.stdout, name), f"{name}, which the filter left out, is a row")

    def test_a_filter_that_cannot_select_fails_before_anything_runs(self):
        # weighbits_bench's own regular expressions decide, and its words say why.
        for pattern, says in (("(", "selects none of weighbits_bench's routines and peers (it said: "
                                    "weighbits_bench: Could not compile"),
                              ("^matches nothing$", "selects none of weighbits_bench's routines and peers")):
            with self.subTest(pattern=pattern):
                build = fakes.FakeBuild(self, gbench_filter=True)
                proc = build.run("--rounds", "1", "--filter", pattern)
                self.assertEqual(proc.returncode, 3)
                self.assertEqual(len(stderr_lines(proc)), 1, proc.stderr)
                self.assertIn(says, proc.stderr)
                self.assertNotIn("rebuild", proc.stderr)  # the advice is for a stale bench only
                self.assertEqual((build.ran("program"), build.ran("bench")), (0, 0))

    def test_the_filter_is_the_bench_s_own_at_every_size(self):
        # (filter, its sizes, the verdict line's start, the batches at 16 KiB and at sizes of one round)
        rows = [("[[:alpha:]]+_hak$", (), "verdict: 1 ok,", (9, 0)),  # a POSIX class, no Python warning
                ("array_hak**$", (), "verdict: 1 ok,", (9, 0)),  # a repeated star, as POSIX allows
                ("mpopcnt_array_hak(/[0-9]+)?$", ("--size", "100"), "verdict: 1 ok,", (9, 8)),
                ("mpopcnt_array_hak/64$", ("--sweep",), f"verdict: {len(fakes.ROUTINES)} not compared", (0, 8)),
                ("-peer", (), f"verdict: {len(fakes.ROUTINES)} ok", (9, 0))]  # a leading -, after a space
        for pattern, sizes, verdict, runs in rows:
            with self.subTest(pattern=pattern):
                build = fakes.FakeBuild(self, gbench_filter=True)
                proc = build.run("--rounds", "1", "--quiet", "--filter", pattern, *sizes)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                self.assertTrue(fakes.last_line(proc).startswith(verdict), fakes.last_line(proc))
                self.assertEqual((build.ran("bench"), build.ran("sizes")), runs)

    def test_offset_reaches_every_bench_run_and_is_named_in_the_report_and_the_json(self):
        build = fakes.FakeBuild(self)
        proc, result = build.run_json("--rounds", "1", "--quiet", "--offset", "16", "--size", "4096")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for stream in ("bench", "sizes"):
            with self.subTest(stream=stream):
                self.assertIn("--offset=16", build.args(stream))
        self.assertEqual((result["buffer_offset"], result["context"]["buffer_offset"]), (16, "16"))
        self.assertIn("--offset 16: weighbits_bench counted from 16 bytes past a 64-byte boundary", proc.stdout)
        # Without the flag the bench counts from the boundary, and nothing says otherwise.
        build = fakes.FakeBuild(self)
        proc = build.run("--rounds", "1", "--quiet")
        self.assertNotIn("--offset", " ".join(build.args("bench")) + proc.stdout)

    def test_an_offset_outside_a_cache_line_is_refused_before_anything_runs(self):
        for bad in ("64", "-1", "x", ""):
            with self.subTest(offset=bad):
                build = fakes.FakeBuild(self)
                proc = build.run("--rounds", "1", "--offset", bad)
                self.assertEqual(proc.returncode, 3)
                self.assertIn("--offset takes a number of bytes from 0 to 63", proc.stderr)
                self.assertEqual((build.ran("program"), build.ran("bench")), (0, 0))

    def test_flags_after_a_double_dash_reach_weighbits_bench_as_they_are(self):
        extra = ["--benchmark_min_warmup_time=0", "--benchmark_context=note=two words", "--"]
        build = fakes.FakeBuild(self)
        proc = build.run("--rounds", "1", "--quiet", "--size", "4096", "--", *extra)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for stream in ("bench", "sizes"):
            with self.subTest(stream=stream):
                self.assertEqual(build.args(stream)[-len(extra):], extra)


class Outputs(unittest.TestCase):
    """Outputs that are not regular files: written to, never replaced."""

    def setUp(self):
        self.build = fakes.FakeBuild(self)
        self.directory = tempfile.mkdtemp(dir=self.build.root)

    def path(self, name):
        return os.path.join(self.directory, name)

    def run_compare(self, *args):
        return self.build.run("--rounds", "1", "--quiet", *args)

    def test_a_symbolic_link_stays_a_link_and_its_target_is_replaced(self):
        # (the link's target, whether it exists before)
        for target, exists in (("target.md", True), ("new.md", False)):
            with self.subTest(target=target):
                link = self.path(f"to-{target}")
                os.symlink(target, link)
                if exists:
                    with open(self.path(target), "w", encoding="utf-8") as out:
                        out.write("old\n")
                proc = self.run_compare("--markdown", link)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertTrue(os.path.islink(link))
                with open(self.path(target), encoding="utf-8") as file:
                    self.assertIn("verdict: ", file.read())

    def test_a_fifo_is_written_to_for_its_reader(self):
        fifo = self.path("out.csv")
        os.mkfifo(fifo)
        got = []

        def read():
            with open(fifo, "rb") as file:
                got.append(file.read())

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        proc = self.run_compare("--csv", fifo)
        reader.join(10)
        if reader.is_alive():  # a compare that replaced the FIFO: its reader waits for a writer for ever
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertTrue(got and got[0].startswith(b"instrument,name,size"), got)

    @unittest.skipUnless(hasattr(os, "getuid") and os.getuid() == 0, "making a device node needs root")
    def test_a_character_device_stays_a_device(self):
        device = self.path("null")
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # the null device's numbers
        proc = self.run_compare("--markdown", device)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(stat.S_ISCHR(os.lstat(device).st_mode))
        self.assertEqual(os.listdir(self.directory), ["null"])

    def test_dev_stdout_gets_the_output(self):
        proc = self.run_compare("--csv", "/dev/stdout")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("instrument,name,size,median_mib_s", proc.stdout)

    def test_an_output_that_fails_late_leaves_the_others_written_and_the_report_printed(self):
        csv_path = self.path("out.csv")
        proc = self.run_compare("--json", "/dev/full", "--csv", csv_path)
        self.assertEqual(proc.returncode, 3)
        self.assertEqual(stderr_lines(proc), [f"compare: cannot write /dev/full: No space left on device; "
                                              f"wrote {csv_path} only"])
        self.assertTrue(fakes.last_line(proc).startswith("verdict: "))
        with open(csv_path, encoding="utf-8") as file:
            self.assertTrue(file.read().startswith("instrument,name,size"))


def started_pid(build):
    """Waits for the fake weighbits to start; its PID."""
    started = os.path.join(build.state, "program.started")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(started):
            with open(started, encoding="utf-8") as file:
                text = file.read()
            if text:
                return int(text)
        time.sleep(0.05)
    raise AssertionError("weighbits never started")


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


class Signals(unittest.TestCase):
    def test_a_stop_signal_stops_the_program_and_says_what_was_written(self):
        # (signal, exit status): Ctrl-C's 130, and 128 plus the number for the others, as a shell shows
        # them; None is the time-out. The program gets SIGTERM first, so that it can clean up.
        for number, status, says in ((signal.SIGINT, 130, "compare: interrupted; no results written"),
                                     (signal.SIGTERM, 143, "compare: interrupted by SIGTERM; no results written"),
                                     (signal.SIGHUP, 129, "compare: interrupted by SIGHUP; no results written"),
                                     (None, 3, "compare: weighbits did not finish within 2 s, several times what "
                                               "it should take; stopped it (is the machine overloaded, or the "
                                               "program hung?)")):
            with self.subTest(signal=number):
                build = fakes.FakeBuild(self)
                build.flag("program.hang")
                command = [sys.executable, fakes.COMPARE, "--build", build.root, "--rounds", "1", "--quiet"]
                # A test runner started in the background may have SIGINT ignored, which the child inherits.
                proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
                                        env=dict(os.environ, WEIGHBITS_COMPARE_TIMEOUT="2" if number is None else "60"))
                self.addCleanup(proc.kill)
                child = started_pid(build)
                self.addCleanup(lambda pid=child: gone(pid) or os.kill(pid, signal.SIGKILL))
                if number is not None:
                    proc.send_signal(number)  # to compare alone, not its process group
                _, stderr = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, stderr.splitlines()), (status, [says]))
                self.assertTrue(os.path.exists(os.path.join(build.state, "program.terminated")), "not by SIGTERM")
                deadline = time.monotonic() + 10
                while not gone(child) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(gone(child), "weighbits was left running")

    def test_time_in_which_compare_was_stopped_is_not_timed_out(self):
        # weighbits takes 2 s, the time-out is 3 s, and the group is stopped for longer than both.
        build = fakes.FakeBuild(self)
        build.flag("program.hang", "2")
        gap = fakes.compare_package().programs.STOPPED_GAP_SECONDS
        command = [sys.executable, fakes.COMPARE, "--build", build.root, "--rounds", "1", "--quiet"]
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True, env=dict(os.environ, WEIGHBITS_COMPARE_TIMEOUT="3"))
        self.addCleanup(proc.kill)
        started_pid(build)
        os.killpg(proc.pid, signal.SIGSTOP)
        time.sleep(gap + 2)
        os.killpg(proc.pid, signal.SIGCONT)
        _, stderr = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, stderr), (0, ""))


class Streams(unittest.TestCase):
    """Standard error or output that cannot be written: the status still tells."""

    def test_the_help_goes_to_standard_output_or_fails_with_one_line(self):
        # (how standard output is given, exit status, standard error)
        for shell, status, says in (("", 0, ""), (">&-", 3, "compare: cannot write the help: standard output is "
                                                          "closed\n"),
                                    (">/dev/full", 3, "compare: cannot write the help: No space left on device\n")):
            with self.subTest(shell=shell):
                proc = subprocess.run(["sh", "-c", f'exec "$@" {shell}', "sh", sys.executable, fakes.COMPARE,
                                       "--help"], capture_output=True, text=True, timeout=60)
                self.assertEqual((proc.returncode, proc.stderr), (status, says))
                if status == 0:
                    self.assertIn("--filter -peer", proc.stdout)

    def test_a_failure_is_3_when_its_line_cannot_be_written(self):
        directory = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, directory)
        missing = os.path.join(directory, "missing.json")
        build = fakes.FakeBuild(self, status={"program": 1})
        good = fakes.FakeBuild(self)
        # (what, arguments, how standard error is given, exit status)
        rows = [("--rounds 0", ["--rounds", "0"], "full", 3),
                ("--diff on missing files", ["--diff", missing, missing], "full", 3),
                ("a run that failed", ["--build", build.root, "--rounds", "1"], "full", 3),
                ("--rounds 0, standard error closed", ["--rounds", "0"], "closed", 3),
                ("a good run whose progress cannot be written", ["--build", good.root, "--rounds", "1"], "full", 0)]
        for what, args, stderr, status in rows:
            with self.subTest(what):
                command = [sys.executable, fakes.COMPARE, *args]
                if stderr == "full":
                    with open("/dev/full", "w") as full:
                        proc = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=full, timeout=120)
                else:
                    proc = subprocess.run(["sh", "-c", 'exec "$@" 2>&-', "sh", *command], stdout=subprocess.DEVNULL,
                                          timeout=120)
                self.assertEqual(proc.returncode, status)

    def test_diff_with_standard_output_closed_is_one_line(self):
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory, True)
        path = os.path.join(directory, "a.json")
        proc = fakes.FakeBuild(self).run("--rounds", "1", "--quiet", "--json", path)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        proc = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", sys.executable, fakes.COMPARE, "--diff", path,
                               path], capture_output=True, text=True, timeout=120)
        self.assertEqual((proc.returncode, proc.stderr),
                         (3, "compare: cannot write the report: standard output is closed\n"))

    def test_summary_names_and_skips_what_is_not_a_regular_file(self):
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory, True)
        proc = fakes.FakeBuild(self).run("--rounds", "1", "--quiet", "--json", os.path.join(directory, "a.json"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        os.mkfifo(os.path.join(directory, "x.json"))
        os.mkdir(os.path.join(directory, "y.json"))
        proc = fakes.run_compare("--summary", directory, timeout=60)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        for name in ("x.json", "y.json"):
            self.assertIn(f"left out {os.path.join(directory, name)}: not a regular file", proc.stdout)


if __name__ == "__main__":
    unittest.main()
