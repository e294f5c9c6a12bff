"""Faults that must never pass for a result: each row is one fault, run
through bench/compare, and each gets one line on standard error that says
what went wrong and exit status 3, never a traceback. One row is not a
failure and says so: a closed pipe ends compare quietly by SIGPIPE, as it
does `head`'s writer."""
import copy
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import fakes

FIRST = fakes.ROUTINES[0]
FAILED = 3


def bench_json(change=None, **fields):
    """The recorded 16 KiB output with `fields` set in its first benchmark,
    or reshaped by `change`; NaN and Infinity written as Python's json does."""
    data = copy.deepcopy(fakes.TEMPLATE)
    data["benchmarks"][0].update(fields)
    if change:
        data = change(data)
    return json.dumps(data)


def without(key):
    def change(data):
        del data["benchmarks"][0][key]
        return data
    return change


def run(*args, env=None, **build):
    """A row that runs compare on a fake build made with `build`."""
    def start(test):
        return completed(fakes.FakeBuild(test, **build).run("--rounds", "1", "--quiet", *args, env=env))
    return start


def with_flag(flag, *args, env=None):
    def start(test):
        build = fakes.FakeBuild(test)
        build.flag(flag)
        return completed(build.run("--rounds", "1", "--quiet", *args, env=env))
    return start


def completed(proc):
    return proc.returncode, proc.stdout, proc.stderr


def good_file(test, directory, name="good.json"):
    path = os.path.join(directory, name)
    proc = fakes.FakeBuild(test).run("--rounds", "1", "--quiet", "--json", path)
    test.assertTrue(os.path.exists(path), proc.stderr)
    return path


def reading(mode, change):
    """A row that runs --diff or --summary on a fresh file broken by `change`."""
    def start(test):
        directory = tempdir(test)
        path = good_file(test, directory)
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
        change(data)
        with open(path, "w", encoding="utf-8") as out:
            json.dump(data, out)
        args = ("--diff", path, path) if mode == "--diff" else ("--summary", directory)
        return completed(fakes.run_compare(*args))
    return start


def tempdir(test):
    directory = tempfile.mkdtemp(prefix="compare-faults-")
    test.addCleanup(shutil.rmtree, directory, True)
    return directory


def unlistable_directory(test):
    """os.listdir refusing, in this process: chmod 000 does not stop root, who runs CI."""
    directory = tempdir(test)
    good_file(test, directory)
    refused = PermissionError(13, "Permission denied")
    with mock.patch.object(fakes.compare_package().cli.os, "listdir", side_effect=refused):
        return fakes.compare_in_process("--summary", directory)


def charts_raise(test):
    """matplotlib failing while drawing, in this process: every other file is written."""
    package = fakes.compare_package()
    build = fakes.FakeBuild(test)
    test.json_path = os.path.join(build.root, "result.json")
    test.plot_dir = os.path.join(build.root, "charts")
    with mock.patch.object(package.plot, "load_pyplot", return_value=object()), \
            mock.patch.object(package.plot, "render", side_effect=RuntimeError("the backend broke")):
        return fakes.compare_in_process("--build", build.root, "--rounds", "1", "--quiet", "--json",
                                        test.json_path, "--plot", test.plot_dir)


def stdout_to(target):
    """A row whose standard output is /dev/full, or a pipe closed before compare writes."""
    def start(test):
        build = fakes.FakeBuild(test)
        command = [sys.executable, fakes.COMPARE, "--build", build.root, "--rounds", "1", "--quiet"]
        if target == "/dev/full":
            with open("/dev/full", "w") as full:
                proc = subprocess.run(command, stdout=full, stderr=subprocess.PIPE, text=True, timeout=120)
            return proc.returncode, "", proc.stderr
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        proc.stdout.close()  # the reader is gone before the report is written
        stderr = proc.stderr.read()
        proc.stderr.close()
        return proc.wait(timeout=120), "", stderr
    return start


def reading_text(mode, change):
    """As reading, with `change` on the file's text, for what json.dump cannot write."""
    def start(test):
        directory = tempdir(test)
        path = good_file(test, directory)
        with open(path, encoding="utf-8") as file:
            text = change(file.read())
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return completed(fakes.run_compare(*(("--diff", path, path) if mode == "--diff" else ("--summary", directory))))
    return start


def one_path(json_name, csv_name):
    """--json and --csv in one directory, where "link" is a symbolic link to "x"."""
    def start(test):
        directory = tempdir(test)
        os.symlink("x", os.path.join(directory, "link"))
        build = fakes.FakeBuild(test)
        build.flag("program.hang")  # nothing may run
        return completed(build.run("--rounds", "1", "--json", os.path.join(directory, json_name), "--csv",
                                   os.path.join(directory, csv_name), timeout=60))
    return start


def first_median(data, value):
    data["routines"][0]["bench"]["median_mib_s"] = value


def deep_file(test):
    """A file nested far past the interpreter's recursion limit."""
    path = os.path.join(tempdir(test), "deep.json")
    with open(path, "w", encoding="utf-8") as out:
        out.write("[" * 100000 + "]" * 100000)
    return completed(fakes.run_compare("--diff", path, path))


def wrong_count(text):
    """The report with its last line's count changed."""
    lines = text.rstrip("\n").split("\n")
    lines[-1] = lines[-1].rsplit("//", 1)[0] + "//65604"
    return "\n".join(lines) + "\n"


def report_lines(change):
    """The recorded report with `change` applied to its list of report lines."""
    lines = fakes.PROGRAM.rstrip("\n").split("\n")
    head = [line for line in lines if "\t//" not in line]
    return "\n".join([*head, *change([line for line in lines if "\t//" in line])]) + "\n"


def every_count(count):
    return report_lines(lambda lines: [line.rsplit("//", 1)[0] + "//" + count for line in lines])


def first_rate(rate):
    return report_lines(lambda lines: [f"{lines[0].partition(':')[0]}:\t{rate} M/s\t//{lines[0].rsplit('//')[1]}",
                                       *lines[1:]])


# A bound of 4 MiB in place of compare's 256, so that going past it costs the tests little.
SMALL_BOUND = {"WEIGHBITS_COMPARE_MAX_READ_MIB": "4"}


def endless_bench(test):
    """A weighbits_bench that prints without end, as `yes` does."""
    build = fakes.FakeBuild(test)
    with open(os.path.join(build.root, "bench", "weighbits_bench"), "w", encoding="utf-8") as out:
        out.write("#!/bin/sh\nexec yes mpopcnt_array_hak\n")
    return completed(build.run("--rounds", "1", "--quiet", env=SMALL_BOUND))


def past_the_bound(mode):
    """--diff on /dev/zero, or --summary over a sparse file past the bound beside a good one."""
    def start(test):
        directory = tempdir(test)
        good = good_file(test, directory)
        if mode == "--diff":
            return completed(fakes.run_compare("--diff", "/dev/zero", good, env=SMALL_BOUND))
        with open(os.path.join(directory, "zz.json"), "wb") as out:
            out.truncate(8 << 30)
        return completed(fakes.run_compare("--summary", directory, env=SMALL_BOUND))
    return start


def emulator_missing(test):
    build = fakes.FakeBuild(test)
    with open(os.path.join(build.root, "CMakeCache.txt"), "w", encoding="utf-8") as cache:
        cache.write("CMAKE_CROSSCOMPILING_EMULATOR:FILEPATH=/nonexistent/qemu-aarch64\n")
    return completed(build.run("--rounds", "1", "--quiet"))


def listing_stalls(test):
    build = fakes.FakeBuild(test, gbench_filter=True)
    build.flag("list.hang")
    return completed(build.run("--rounds", "1", "--quiet", "--filter", "(a*)*$", env=HANG))


def aggregates_only():
    data = copy.deepcopy(fakes.TEMPLATE)
    data["benchmarks"] = [dict(b, run_type="aggregate", aggregate_name="median") for b in data["benchmarks"]]
    return json.dumps(data)


HANG = {"WEIGHBITS_COMPARE_TIMEOUT": "2"}
NAN = float("nan")
INF = float("inf")

# (fault, how it is made, exit status, what the one line on stderr says; or
# for status 1, what the verdict line says).
FAULTS = [
    ("weighbits prints bytes that are not UTF-8", run(program=["weighbits v1.00 (64bit)\n\377\n"]), FAILED,
     "printed bytes that are not UTF-8 on its standard output"),
    ("weighbits reports 0 M/s, a rate it never gives for a trial of at least one batch",
     run(program=[fakes.program_text({FIRST: 0})]), FAILED, f"printed a rate that is not positive for {FIRST}: 0 M/s"),
    ("a report line without its //count",
     run(program=[fakes.PROGRAM.replace("\t//", "\t", 1)]), FAILED, "printed a line that is not a report line"),
    ("a bench run_name that is not a string", run(raw={"bench": [bench_json(run_name=7)]}), FAILED,
     "run_name is not a string"),
    ("a bench name that is not a string", run(raw={"bench": [bench_json(name=["x"])]}), FAILED,
     "name is not a string"),
    ("a bench rate that is a string", run(raw={"bench": [bench_json(bytes_per_second="1e9")]}), FAILED,
     "bytes_per_second that is not a positive number"),
    ("a bench entry without the real_time Google Benchmark's tools read",
     run(raw={"bench": [bench_json(without("real_time"))]}), FAILED, "real_time that is not a positive number"),
    ("a bench rate of NaN", run(raw={"bench": [bench_json(bytes_per_second=NAN)]}), FAILED,
     "NaN is not a number JSON allows"),
    ("a bench rate of Infinity", run(raw={"bench": [bench_json(bytes_per_second=INF)]}), FAILED,
     "Infinity is not a number JSON allows"),
    ("a bench printing {\"benchmarks\": []}", run(raw={"bench": ['{"benchmarks": []}']}), FAILED,
     "without a \"context\" object"),
    ("a bench printing a context and no benchmarks",
     run(raw={"bench": [json.dumps({"context": fakes.TEMPLATE["context"], "benchmarks": []})]}), FAILED,
     "printed no benchmarks"),
    ("nothing compared: every routine missing from the bench, none skipped",
     run(rates={name: table for name, table in fakes.agreeing_rates().items() if name in fakes.PEERS}), FAILED,
     f"nothing was compared: {FIRST}: only in weighbits: missing from weighbits_bench's output"),
    ("weighbits hangs", with_flag("program.hang", env=HANG), FAILED, "weighbits did not finish within 2 s"),
    ("weighbits_bench hangs", with_flag("bench.hang", env=HANG), FAILED,
     "weighbits_bench did not finish within 2 s"),
    ("--diff on a file without its cpu", reading("--diff", lambda data: data.pop("cpu")), FAILED,
     "lacks a field it needs or holds the wrong type there: cpu is missing"),
    ("--summary on a file whose rounds is a string",
     reading("--summary", lambda data: data.update(rounds="3")), FAILED, "rounds should be an integer"),
    ("--summary on a directory that cannot be listed", unlistable_directory, FAILED,
     "cannot list"),
    ("matplotlib raising while drawing", charts_raise, FAILED,
     "cannot draw the charts (RuntimeError: the backend broke); wrote "),
    ("a report whose routines count differently", run(program=[wrong_count(fakes.PROGRAM)]), FAILED,
     f"printed the count 65604 for {fakes.ROUTINES[-1]}, but "),
    ("--rounds past its bound", run("--rounds", "100000000"), FAILED, "--rounds takes 1 to 1000, not 100000000"),
    ("--diff on a file nested past the recursion limit", deep_file, FAILED, "it is nested too deep to read"),
    ("--diff on a median too large for a double",
     reading_text("--diff", lambda text: text.replace('"median_mib_s": ', '"median_mib_s": 1e400, "x": ', 1)),
     FAILED, "1e400 is too large for a number"),
    ("--diff on a negative median", reading("--diff", lambda data: first_median(data, -5)), FAILED,
     "median_mib_s should be a positive number"),
    ("a bench that printed only aggregates", run(raw={"bench": [aggregates_only()]}), FAILED,
     "printed only aggregates (mean, median, stddev), no repetitions"),
    ("flags after -- that take the 16 KiB run to other sizes",
     run("--filter", "array_hak", "--", "--size", "100", gbench_filter=True), FAILED,
     "the flags after -- have the 16 KiB run time other sizes (mpopcnt_array_hak/100)"),
    ("the same after -- --sweep", run("--", "--sweep", gbench_filter=True), FAILED,
     "the flags after -- have the 16 KiB run time other sizes"),
    ("a filter that selects at 16 KiB only, with --size",
     run("--size", "100", "--filter", "array_hak$", gbench_filter=True), FAILED,
     "selects nothing at the sizes of --size and --sweep, where every name ends in /BYTES"),
    ("a filter the bench refuses: its own words, no rebuild advice",
     run("--filter", "hak(", gbench_filter=True), FAILED, "(it said: weighbits_bench: Could not compile"),
    ("--json and --csv on one path", one_path("x", "x"), FAILED, "--json and --csv name the same file"),
    ("--json on a link, --csv on its target", one_path("link", "x"), FAILED, "--json and --csv name the same file"),
    ("a bench rate that is 0 MiB/s", run(raw={"bench": [bench_json(bytes_per_second=5e-324)]}), FAILED,
     f"printed a bytes_per_second that is 0 MiB/s for {FIRST}: 5e-324"),
    ("weighbits counting more bits than its buffer holds", run(program=[every_count("999999")]), FAILED,
     f"printed a count above 131072 for {FIRST}, the bits of its 16384-byte buffer"),
    ("a count of 400 digits", run(program=[every_count("9" * 400)]), FAILED, f"printed a count above 131072 for {FIRST}"),
    ("a rate of 400 digits", run(program=[first_rate("9" * 400)]), FAILED,
     f"printed a rate too large for a number for {FIRST}"),
    ("a routine printed twice", run(program=[report_lines(lambda lines: [lines[0], *lines])]), FAILED,
     f"printed {FIRST} twice: every routine has one line"),
    ("--diff on /dev/zero", past_the_bound("--diff"), FAILED,
     "compare: /dev/zero is larger than 4 MiB, the most compare reads of a file"),
    ("--summary over a sparse file of 8 GiB", past_the_bound("--summary"), FAILED,
     "zz.json is larger than 4 MiB, the most compare reads of a file"),
    ("a bench that prints without end", endless_bench, FAILED,
     "weighbits_bench printed more than 4 MiB on its standard output, more than any of its runs prints"),
    ("the build's emulator missing", emulator_missing, FAILED,
     "compare: cannot run the build's emulator /nonexistent/qemu-aarch64: No such file or directory; install "
     "Debian's qemu-user (apt-get install qemu-user)"),
    ("a listing that stalls on a costly filter", listing_stalls, FAILED,
     "weighbits_bench did not finish within 2 s, several times what it should take; stopped it (is the machine "
     "overloaded, the program hung, or --filter '(a*)*$' slow to match?)"),
    ("standard output on /dev/full", stdout_to("/dev/full"), FAILED,
     "cannot write the report: No space left on device"),
    ("standard output a pipe closed by its reader", stdout_to("closed pipe"), -signal.SIGPIPE, None),
]


class Faults(unittest.TestCase):
    def test_each_fault_gets_one_line_and_its_status(self):
        for fault, start, status, says in FAULTS:
            with self.subTest(fault):
                got, stdout, stderr = start(self)
                self.assertEqual(got, status, f"stdout:\n{stdout[-2000:]}\nstderr:\n{stderr}")
                self.assertNotIn("Traceback", stderr)
                self.assertNotIn("internal error", stderr)
                if status == FAILED:
                    self.assertEqual(len(stderr.splitlines()), 1, stderr)
                    self.assertTrue(stderr.startswith("compare: "), stderr)
                    self.assertIn(says, stderr)
                elif says is None:
                    self.assertEqual(stderr, "")  # quiet: no line, no traceback
                else:
                    self.assertEqual(stderr, "")
                    self.assertIn(says, stdout.rstrip().splitlines()[-1])

    def test_not_compared_for_a_reason_fails_nothing_and_the_verdict_says_why(self):
        skips = {name: "skipped: this CPU lacks POPCNT" for name in fakes.POPCNT_ROUTINES}
        others = len(fakes.ROUTINES) - len(skips)
        rows = [
            ("the CPU cannot run some", {"program": [fakes.PROGRAM_WITHOUT_POPCNT], "skips": skips,
                                         "rates": fakes.agreeing_rates(fakes.PROGRAM_WITHOUT_POPCNT)}, (),
             f"verdict: {others} ok, {len(skips)} not compared (not run: Google Benchmark "
             "skipped: this CPU lacks POPCNT)"),
            ("--filter leaves out every routine", {"gbench_filter": True}, ("--filter", fakes.READ_LIMIT),
             f"verdict: {len(fakes.ROUTINES)} not compared (left out by --filter)"),
        ]
        for why, build, args, verdict in rows:
            with self.subTest(why):
                proc = fakes.FakeBuild(self, **build).run("--rounds", "1", "--quiet", *args)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                self.assertEqual(fakes.last_line(proc), verdict)
        # The read limit alone was measured, and counts nothing: the answer says so.
        self.assertIn("answer: none: Google Benchmark timed no routine or peer that counts bits", proc.stdout)

    def test_a_defect_of_compare_is_still_one_line_that_says_where(self):
        package = fakes.compare_package()
        build = fakes.FakeBuild(self)
        with mock.patch.object(package.analyse, "analyse", side_effect=ZeroDivisionError("float division by zero")):
            status, _, stderr = fakes.compare_in_process("--build", build.root, "--rounds", "1", "--quiet")
        self.assertEqual(status, FAILED)
        self.assertRegex(stderr, r"^compare: internal error, please report it: ZeroDivisionError: float division "
                                 r"by zero \(at [\w.]+\.py:\d+\)\n$")

    def test_charts_that_fail_leave_the_other_files_written_and_named(self):
        status, _, stderr = charts_raise(self)
        self.assertEqual(status, FAILED)
        self.assertIn(f"wrote {self.json_path} only", stderr)
        with open(self.json_path, encoding="utf-8") as file:
            self.assertEqual(json.load(file)["format"], "weighbits-compare")
        self.assertEqual(os.listdir(self.plot_dir), [])


class ForeignFiles(unittest.TestCase):
    def test_summary_leaves_out_a_file_that_is_not_compare_s_with_a_line(self):
        directory = tempdir(self)
        good_file(self, directory)
        with open(os.path.join(directory, "gbench.json"), "w", encoding="utf-8") as out:
            json.dump(fakes.TEMPLATE, out)  # Google Benchmark's own
        markdown = os.path.join(directory, "s.json")
        # The second run finds the first one's Markdown among the files it reads.
        for run in (1, 2):
            with self.subTest(run=run):
                proc = fakes.run_compare("--summary", directory, "--markdown", markdown)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                left_out = [line for line in fakes.unwrapped(proc.stdout).splitlines() if line.startswith("left out")]
                self.assertEqual(left_out, [f"left out {os.path.join(directory, name)}: not a file of compare's "
                                            "--json (another program's JSON, or no JSON)"
                                            for name in ["gbench.json", "s.json"][:run]])
                with open(markdown, encoding="utf-8") as file:
                    self.assertIn("| routine or peer |", file.read())


if __name__ == "__main__":
    unittest.main()
