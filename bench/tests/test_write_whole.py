"""What compare writes, once the rounds have run: the JSON of their samples
first, whatever fails after them; every other output that can be made,
each on its own; no output over a file that is read; and each file with
the mode it should have, never more open than the umask allows."""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import fakes

FAILED = 3


def broken(module, name, error):
    """A row's fault: `module`.`name` of the package raises `error` when called."""
    return lambda package: mock.patch.object(getattr(package, module), name, side_effect=error)


def with_nan(package):
    """The analysis giving a result that JSON cannot hold."""
    analyse = package.analyse.analyse
    return mock.patch.object(package.analyse, "analyse",
                             side_effect=lambda *args, **kwargs: {**analyse(*args, **kwargs), "odd": float("nan")})


# (the fault after the rounds, how it is made, the outputs still written,
# what the one line on standard error says)
LATE_FAULTS = [
    ("the analysis fails", broken("analyse", "analyse", ZeroDivisionError("float division by zero")), ["json"],
     "internal error, please report it: ZeroDivisionError: float division by zero"),
    ("the CPU's identity cannot be read", broken("host", "measured_cpu", ValueError("invalid literal for int()")),
     ["json"], "internal error, please report it: ValueError: invalid literal for int()"),
    ("the result holds a NaN", with_nan, ["json", "csv", "markdown"],
     "the JSON: a figure is not a number JSON allows (Out of range float values are not JSON compliant"),
    ("the Markdown fails", broken("report_text", "markdown_report", TypeError("unsupported format")),
     ["json", "csv"], "cannot make the Markdown (internal error, please report it: TypeError: unsupported format"),
    ("the CSV fails", broken("report_csv", "csv_report", KeyError("level")), ["json", "markdown"],
     "cannot make the CSV (internal error, please report it: KeyError: 'level'"),
    ("the text report fails", broken("report_text", "text_report", IndexError("list index out of range")),
     ["json", "csv", "markdown"], "cannot make the report (internal error, please report it: IndexError"),
]


class LateFaults(unittest.TestCase):
    def test_a_fault_after_the_rounds_keeps_their_json_and_every_output_it_can(self):
        package = fakes.compare_package()
        for what, fault, kept, says in LATE_FAULTS:
            with self.subTest(what):
                build = fakes.FakeBuild(self)
                paths = {kind: os.path.join(build.root, f"out.{kind}") for kind in ("json", "csv", "markdown")}
                with fault(package):
                    status, _, stderr = fakes.compare_in_process(
                        "--build", build.root, "--rounds", "2", "--quiet",
                        *[arg for kind, path in paths.items() for arg in (f"--{kind}", path)])
                self.assertEqual(status, FAILED)
                self.assertEqual(len(stderr.splitlines()), 1, stderr)
                self.assertIn(says, stderr)
                self.assertEqual(sorted(kind for kind, path in paths.items() if os.path.exists(path)), sorted(kept))
                with open(paths["json"], encoding="utf-8") as file:
                    data = json.load(file)
                # Both rounds' repetitions, as Google Benchmark's tools read them.
                self.assertEqual({b["weighbits_round"] for b in data["benchmarks"]}, {1, 2})
                self.assertTrue(all(b["bytes_per_second"] > 0 for b in data["benchmarks"]))
                if "routines" not in data:
                    self.assertRegex(stderr, f"{re.escape(paths['json'])}:? (holds )?the rounds' samples only")
                    self.assertIn(says.split(": ", 1)[1], data["failed_after_rounds"])

    def test_a_file_of_the_rounds_only_is_refused_by_the_readers_with_why(self):
        package = fakes.compare_package()
        build = fakes.FakeBuild(self)
        path = os.path.join(build.root, "rounds.json")
        with broken("analyse", "analyse", ZeroDivisionError("float division by zero"))(package):
            fakes.compare_in_process("--build", build.root, "--rounds", "1", "--quiet", "--json", path)
        for args in (("--diff", path, path), ("--summary", build.root)):
            with self.subTest(args[0]):
                proc = fakes.run_compare(*args)
                self.assertEqual(proc.returncode, FAILED, proc.stderr)
                self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
                self.assertIn("holds the rounds' samples only, as Google Benchmark's tools read them: compare "
                              "failed after the rounds (ZeroDivisionError: float division by zero", proc.stderr)


class OutputOverInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="compare-outputs-")
        cls.addClassCleanup(shutil.rmtree, cls.directory, True)
        build = fakes.FakeBuild(cls.ForTheClass(cls))
        cls.results = os.path.join(cls.directory, "results")
        os.makedirs(cls.results)
        for name in ("a.json", "b.json"):
            proc = build.run("--rounds", "1", "--quiet", "--json", os.path.join(cls.results, name))
            if proc.returncode != 0:
                raise AssertionError(proc.stderr)
        os.symlink("results", os.path.join(cls.directory, "same"))
        os.symlink(os.path.join("results", "a.json"), os.path.join(cls.directory, "to-a.json"))
        os.link(os.path.join(cls.results, "b.json"), os.path.join(cls.directory, "hard-b.json"))

    class ForTheClass:
        def __init__(self, cls):
            self.addCleanup = cls.addClassCleanup

    def contents(self):
        found = {}
        for name in sorted(os.listdir(self.results)):
            with open(os.path.join(self.results, name), "rb") as file:
                found[name] = file.read()
        return found

    def test_an_output_on_a_file_read_is_refused_before_anything_is_written(self):
        a, b = (os.path.join(self.results, name) for name in ("a.json", "b.json"))
        here = self.directory
        # (the case, the reading flags, the --markdown path)
        for what, reading, markdown in [
            ("--diff over its first file", ("--diff", a, b), a),
            ("--diff over its second file", ("--diff", a, b), b),
            ("--diff over a link to its first file", ("--diff", a, b), os.path.join(here, "to-a.json")),
            ("--diff over a hard link to its second file", ("--diff", a, b), os.path.join(here, "hard-b.json")),
            ("--diff reading through a link, over the file", ("--diff", os.path.join(here, "to-a.json"), b), a),
            ("--summary over a file of its directory", ("--summary", self.results), b),
            ("--summary over a file, through a link to its directory", ("--summary", self.results),
             os.path.join(here, "same", "a.json")),
        ]:
            with self.subTest(what):
                before = self.contents()
                proc = fakes.run_compare(*reading, "--markdown", markdown)
                self.assertEqual(proc.returncode, FAILED, proc.stdout[-500:] + proc.stderr)
                self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
                self.assertRegex(proc.stderr, f"^compare: --markdown {re.escape(markdown)} is .*, a file this "
                                              "command reads: give the output another path\n$")
                self.assertEqual(proc.stdout, "")
                self.assertEqual(self.contents(), before)

    def test_an_output_beside_the_files_read_is_written(self):
        a, b = (os.path.join(self.results, name) for name in ("a.json", "b.json"))
        for reading in (("--diff", a, b), ("--summary", self.results)):
            with self.subTest(reading[0]):
                markdown = os.path.join(self.directory, "out.md")
                proc = fakes.run_compare(*reading, "--markdown", markdown)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(markdown, encoding="utf-8") as file:
                    self.assertIn("| routine or peer |", file.read())


class Places(unittest.TestCase):
    """A file goes where the kernel puts it, under any name that fits."""

    def test_each_output_lands_where_the_kernel_resolves_its_path(self):
        build = fakes.FakeBuild(self)
        root = build.root
        os.makedirs(os.path.join(root, "other", "sub"))
        os.symlink(os.path.join(root, "other", "sub"), os.path.join(root, "dl"))
        shm = f"/dev/shm/compare-test-{os.getpid()}.json"
        self.addCleanup(lambda: os.path.exists(shm) and os.remove(shm))
        long_name = os.path.join(root, "n" * 250 + ".json")  # fits; with a temporary's marks it would not
        # (the case, the path given, where the file must be, a file that must stay as it was)
        rows = [
            ("a .. after a link leaves the link's target", os.path.join(root, "dl", "..", "r.json"),
             os.path.join(root, "other", "r.json"), os.path.join(root, "r.json")),
            ("a name of 250 bytes", long_name, long_name, None),
        ]
        if os.path.isdir("/dev/shm"):
            rows.append(("/dev/shm, a directory like any other", shm, shm, None))
        for what, given, lands, kept in rows:
            with self.subTest(what):
                if kept:
                    with open(kept, "w", encoding="utf-8") as out:
                        out.write("victim\n")
                proc = build.run("--rounds", "1", "--quiet", "--json", given)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(f"wrote{given}", "".join(proc.stdout.split()))  # however the line is wrapped
                with open(lands, encoding="utf-8") as file:
                    self.assertEqual(json.load(file)["format"], "weighbits-compare")
                if kept:
                    with open(kept, encoding="utf-8") as file:
                        self.assertEqual(file.read(), "victim\n")
                self.assertEqual([name for name in os.listdir(os.path.dirname(lands)) if name.startswith(".")], [])


NOBODY = 65534


def as_nobody(work):
    """work() in a child that runs as the user nobody, when this process is
    root (CI), or as this very user otherwise: its exit status."""
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            if os.geteuid() == 0:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
            status = work()
        finally:
            os._exit(status)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


class Owners(unittest.TestCase):
    def test_a_file_without_write_permission_is_refused_as_the_shell_refuses_it(self):
        package = fakes.compare_package()
        directory = tempfile.mkdtemp(prefix="compare-owners-")
        self.addCleanup(shutil.rmtree, directory, True)
        os.chmod(directory, 0o777)
        # (the file's mode, whether it may be written)
        for file_mode, writable in ((0o444, False), (0o644, True)):
            with self.subTest(mode=oct(file_mode)):
                path = os.path.join(directory, f"out-{file_mode:o}.json")
                def check():
                    with open(path, "w", encoding="utf-8") as out:
                        out.write("old\n")
                    os.chmod(path, file_mode)
                    try:
                        package.write_whole.check_file_path(path, "--json")
                    except package.Failure as failure:
                        return 3 if "no write permission for this user" in str(failure) else 4
                    return 0
                self.assertEqual(as_nobody(check), 0 if writable else 3)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "giving a file to another owner needs root")
    def test_a_replaced_file_keeps_its_owner(self):
        build = fakes.FakeBuild(self)
        path = os.path.join(build.root, "own.json")
        with open(path, "w", encoding="utf-8") as out:
            out.write("old\n")
        os.chown(path, NOBODY, NOBODY)
        os.chmod(path, 0o600)
        proc = build.run("--rounds", "1", "--quiet", "--json", path)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        found = os.stat(path)
        self.assertEqual((found.st_uid, found.st_gid, oct(mode(path))), (NOBODY, NOBODY, oct(0o600)))


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class Modes(unittest.TestCase):
    def test_a_replaced_file_keeps_its_mode_and_a_new_one_gets_the_umask_s(self):
        # (the umask, the old JSON's mode, the old Markdown's mode behind a link)
        for umask, json_mode, markdown_mode in [(0o077, 0o600, 0o640), (0o022, 0o600, 0o664), (0o002, 0o640, 0o600)]:
            with self.subTest(umask=oct(umask)):
                build = fakes.FakeBuild(self)
                json_path, csv_path = os.path.join(build.root, "priv.json"), os.path.join(build.root, "new.csv")
                target, link = os.path.join(build.root, "target.md"), os.path.join(build.root, "link.md")
                for path, old in ((json_path, json_mode), (target, markdown_mode)):
                    with open(path, "w", encoding="utf-8") as out:
                        out.write("old\n")
                    os.chmod(path, old)
                os.symlink("target.md", link)
                command = [sys.executable, fakes.COMPARE, "--build", build.root, "--rounds", "1", "--quiet",
                           "--json", json_path, "--csv", csv_path, "--markdown", link]
                environment = dict(os.environ, WEIGHBITS_COMPARE_PROC_STAT=build.proc_stat,
                                   WEIGHBITS_COMPARE_CPUINFO=os.path.join(fakes.FIXTURES, "cpuinfo"))
                proc = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=120,
                                      preexec_fn=lambda: os.umask(umask))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual((oct(mode(json_path)), oct(mode(target)), oct(mode(csv_path))),
                                 (oct(json_mode), oct(markdown_mode), oct(0o666 & ~umask)))
                self.assertTrue(os.path.islink(link))
                with open(target, encoding="utf-8") as file:
                    self.assertIn("verdict: ", file.read())


if __name__ == "__main__":
    unittest.main()
