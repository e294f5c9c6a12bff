"""--diff and --summary over crafted and older files: every number finite
and every rate positive or the file refused with one line, control
characters shown escaped, an emulator's file named as one, version 2's
levels read, and tables that say what each empty cell means."""
import copy
import json
import os
import shutil
import tempfile
import unicodedata
import unittest

import fakes
from test_json_format import ForTheClass, SIZE, SKIPPED_PEER, write

FAILED = 3
BIG = "1" + "0" * 400  # an integer no double holds
BIG_MARK = "@big@"


def made(cls, path, *args):
    proc = fakes.FakeBuild(ForTheClass(cls), skips={SKIPPED_PEER: "skipped: this CPU or OS lacks AVX2"}).run(
        "--rounds", "1", "--quiet", "--json", path, *args)
    if proc.returncode != 0:
        raise AssertionError(f"compare failed: {proc.stderr}")
    with open(path, encoding="utf-8") as file:
        return json.load(file)


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="compare-reading-")
        cls.addClassCleanup(shutil.rmtree, cls.directory, True)
        cls.sized_path = os.path.join(cls.directory, "sized.json")
        cls.quick_path = os.path.join(cls.directory, "quick.json")
        cls.sized = made(cls, cls.sized_path, "--size", str(SIZE))
        cls.quick = made(cls, cls.quick_path)

    def both_ways(self, data, text=None):
        """--diff of `data` (or its JSON `text`) against the quick file, and
        --summary of a directory holding both; the directory as the third."""
        directory = tempfile.mkdtemp(dir=self.directory)
        path = os.path.join(directory, "tried.json")
        with open(path, "w", encoding="utf-8") as out:
            out.write(text if text is not None else json.dumps(data))
        write(directory, "quick.json", self.quick)
        return fakes.run_compare("--diff", path, self.quick_path), fakes.run_compare("--summary", directory), directory

    def assert_one_line(self, proc, says):
        self.assertEqual(proc.returncode, FAILED, proc.stdout[-1000:] + proc.stderr)
        self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
        self.assertNotIn("internal error", proc.stderr)
        self.assertIn(says, proc.stderr)


def setting(*path_and_value):
    """A change that sets data[path...] to the value (BIG_MARK for a 400-digit integer)."""
    *path, value = path_and_value

    def change(data):
        for key in path[:-1]:
            data = data[key]
        data[path[-1]] = value
    return change


# (what is crafted, the change, what the one line says)
CRAFTED = [
    ("a median of 400 digits", setting("routines", 0, "bench", "median_mib_s", BIG_MARK), "is too large for a number"),
    ("cycles per word of 400 digits", setting("routines", 0, "cycles_per_word", BIG_MARK), "is too large for a number"),
    ("a sample of 400 digits", setting("routines", 0, "program", "samples_mib_s", [BIG_MARK]),
     "is too large for a number"),
    ("a size of 400 digits", setting("measurements", 0, "size", BIG_MARK), "is too large for a number"),
    ("a sample of -1", setting("routines", 0, "bench", "samples_mib_s", [-1.0, 5.0]),
     "routines[0].bench.samples_mib_s[0] should be a positive number"),
    ("a sample of 0 in a measurement", setting("measurements", 1, "samples_mib_s", [5.0, 0]),
     "measurements[1].samples_mib_s[1] should be a positive number"),
    ("a median of 0", setting("measurements", 0, "median_mib_s", 0), "measurements[0].median_mib_s should be a positive"),
    ("an interval below 0", setting("peers", 0, "bench", "ci95_mib_s", [-3, 4]),
     "peers[0].bench.ci95_mib_s[0] should be a positive number"),
    ("cycles per word of 0", setting("peers", 0, "cycles_per_word", 0),
     "peers[0].cycles_per_word should be a positive number"),
    ("a size of 0", setting("measurements", 0, "size", 0), "measurements[0].size should be a positive number"),
    ("no rounds", setting("rounds", 0), "rounds should be a positive number"),
    ("a placement range below 0", setting("routines", 0, "placement", {"medians_mib_s": [5], "low": -1, "high": 1}),
     "routines[0].placement.low should be a positive number"),
    ("a core clock of -3000 MHz", setting("core_clock", "mhz_max", -3000.0),
     "core_clock.mhz_max should be a positive number"),
]


class Numbers(Files):
    def test_a_number_no_double_holds_or_a_rate_not_above_0_refuses_the_file(self):
        for what, change, says in CRAFTED:
            data = copy.deepcopy(self.sized)
            change(data)
            text = json.dumps(data).replace(f'"{BIG_MARK}"', BIG)
            diff, summary, _ = self.both_ways(None, text)
            for proc in (diff, summary):
                with self.subTest(what, mode=proc.args[2]):
                    self.assert_one_line(proc, says)


def hidden(text):
    """The characters of `text` a terminal would act on, but for line ends."""
    return [char for char in text if unicodedata.category(char) in ("Cc", "Cf", "Zl", "Zp") and char != "\n"]


class Escapes(Files):
    def test_control_characters_of_a_file_are_shown_escaped_in_every_output(self):
        data = copy.deepcopy(self.sized)
        old_name = data["routines"][0]["name"]
        crafted = f"{old_name}\x1b[31m"
        for entry in data["routines"][:1] + [m for m in data["measurements"] if m["name"] == old_name]:
            entry["name"] = crafted
        data["compiler"] += "\x1b]0;owned\x07"
        data["cpu"]["model_name"] = "AMD\u202eDPYC\r"
        data["banner"] = "weighbits\x9b2J"
        diff, summary, directory = self.both_ways(data)
        named = os.path.join(directory, "name\x1b[2J.json")
        write(directory, "name\x1b[2J.json", self.quick)
        markdown = os.path.join(self.directory, "escaped.md")
        for args in (("--diff", os.path.join(directory, "tried.json"), named), ("--summary", directory)):
            proc = fakes.run_compare(*args, "--markdown", markdown)
            with open(markdown, encoding="utf-8") as file:
                written = file.read()
            for output, text in (("standard output", proc.stdout), ("Markdown", written)):
                with self.subTest(args[0], output=output):
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertEqual(hidden(text), [])
                    for shown in ("\\x1b[31m", "\\x1b]0;owned\\x07", "AMD\\u202eDPYC\\x0d", "weighbits\\x9b2J",
                                  "name\\x1b[2J.json"):
                        self.assertIn(shown, fakes.unwrapped(text).replace("\\<", "<"))
        self.assertEqual((diff.returncode, summary.returncode), (0, 0))


class Emulated(Files):
    def test_a_file_measured_under_an_emulator_says_its_rates_are_the_emulator_s(self):
        says = "measured under the emulator qemu-aarch64: its rates are the emulator's, not a CPU's"
        # (how the file marks it)
        for what, change in [("at the top and in its cpu", lambda data: (data.update(emulator="qemu-aarch64"),
                                                                         data["cpu"].update(emulator="qemu-aarch64"))),
                             ("in its cpu alone", lambda data: (data.pop("emulator"),
                                                                data["cpu"].update(emulator="qemu-aarch64")))]:
            data = copy.deepcopy(self.sized)
            change(data)
            for proc in self.both_ways(data)[:2]:
                with self.subTest(what, mode=proc.args[2]):
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    lines = fakes.unwrapped(proc.stdout).splitlines()
                    emulated = [line for line in lines if says in line]
                    self.assertEqual(len(emulated), 1, proc.stdout)
                    self.assertIn("tried.json", emulated[0])
                    self.assertNotIn("AMD", emulated[0])

    def test_a_file_of_this_cpu_or_from_before_the_key_is_native(self):
        self.assertIsNone(self.quick["emulator"])
        old = copy.deepcopy(self.quick)
        del old["emulator"]
        for proc in self.both_ways(old)[:2]:
            with self.subTest(mode=proc.args[2]):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertNotIn("emulator", proc.stdout)


class EmulatedAgainstNative(Files):
    """--diff of an emulator's file against a CPU's withholds every rate,
    ratio and test of noise and sets the counts of the bench's buffer side
    by side; --summary gives an emulator's file no column."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        build = fakes.emulated_build(ForTheClass(cls), cls.directory, contexts=[{"build_arch": "aarch64"}])
        cls.correctness_path = os.path.join(cls.directory, "emulated.json")
        proc = build.run("--quiet", "--size", str(SIZE), "--json", cls.correctness_path)
        if proc.returncode != 0:
            raise AssertionError(f"compare failed: {proc.stderr}")
        with open(cls.correctness_path, encoding="utf-8") as file:
            cls.correctness = json.load(file)

    def diff(self, a, b):
        """--diff of two files' data, run in this process: (exit status, standard output, standard error)."""
        paths = []
        for name, data in (("a.json", a), ("b.json", b)):
            paths.append(write(tempfile.mkdtemp(dir=self.directory), name, data))
        return fakes.compare_in_process("--diff", *paths)

    def summary(self, **files):
        directory = tempfile.mkdtemp(dir=self.directory)
        for name, data in files.items():
            write(directory, f"{name}.json", data)
        return fakes.compare_in_process("--summary", directory)

    def test_no_rate_is_set_beside_an_emulator_s(self):
        old_emulated = copy.deepcopy(self.sized)
        old_emulated.update(emulator="qemu-aarch64")
        # An emulator's file either way round, a correctness run's or one measured before them.
        for what, emulated in (("a correctness run", self.correctness), ("a file measured under qemu", old_emulated)):
            for order in ("A", "B"):
                with self.subTest(what, emulated=order):
                    status, out, err = self.diff(*((emulated, self.sized) if order == "A" else (self.sized, emulated)))
                    self.assertEqual(status, 0, err)
                    text = fakes.unwrapped(out)
                    self.assertIn(f"no rate, ratio B/A or test of noise is set side by side: {order} is an "
                                  "emulator's, whose rates are its own, not a CPU's", text)
                    for word in ("B/A  ", "p=", "MiB/s", "Mann-Whitney"):
                        self.assertNotIn(word, text)
                    self.assertIn("counts: weighbits_bench counts one fixed buffer in every build, so each count must "
                                  "be the same in both files; every count is the same", text)
                    self.assertRegex(text, r"\n\S+ +4 KiB +\d+ +\d+ +yes\n")

    def test_counts_that_differ_or_are_missing_are_said_so(self):
        differing = copy.deepcopy(self.sized)
        bench = next(b for b in differing["benchmarks"] if b.get("bits") is not None and "/" in b["name"])
        bench["bits"] += 1
        name = bench["name"].rsplit("/", 1)[0]
        without = copy.deepcopy(self.sized)
        for b in without["benchmarks"]:
            b.pop("bits", None)
        cases = [  # what, B, what the line says
            ("a count that differs", differing, f"1 count differ: {name} at 4 KiB"),
            ("a file from before the counts", without, "counts: B holds no counts of weighbits_bench's buffer"),
        ]
        for what, b, says in cases:
            with self.subTest(what):
                status, out, err = self.diff(self.correctness, b)
                self.assertEqual(status, 0, err)
                self.assertIn(says, fakes.unwrapped(out))

    def test_the_summary_gives_an_emulator_s_file_no_column(self):
        status, out, err = self.summary(**{"a-native": self.sized, "b-emulated": self.correctness})
        self.assertEqual(status, 0, err)
        text = fakes.unwrapped(out)
        self.assertIn("B: b-emulated.json: a correctness run under the emulator qemu-aarch64 (CPU model max, from "
                      "-cpu): its counts agreed", text)
        self.assertIn("no column, since no rate of it is a CPU's", text)
        self.assertRegex(text, r"\nroutine or peer +A\n")
        status, out, err = self.summary(**{"b-emulated": self.correctness})
        self.assertEqual(status, 0, err)
        self.assertIn("no file here holds a CPU's rates, so there is no table", out)

    def test_a_crafted_correctness_file_is_refused_with_one_line(self):
        cases = [  # what, the change, what the one line says
            ("no emulation", lambda data: data.pop("emulation"), "emulation is missing"),
            ("a count that is text", setting("correctness", "rows", 0, "bits", "many"),
             "correctness.rows[0].bits should be an integer"),
            ("a count below 0", setting("correctness", "rows", 0, "bits", -1), "correctness.rows[0].bits should be a "
                                                                              "count"),
            ("a size below 0", setting("correctness", "rows", 0, "size", -64), "correctness.rows[0].size should be "
                                                                              "a count"),
            ("agree not true or false", setting("correctness", "agree", "yes"), "correctness.agree should be true or "
                                                                                "false"),
            ("another version", setting("version", 3), "version should be 4 in a correctness run's file"),
        ]
        for what, change, says in cases:
            with self.subTest(what):
                data = copy.deepcopy(self.correctness)
                change(data)
                self.assert_refused(self.diff(data, self.sized), says)
        self.assert_refused(self.summary(crafted={**self.correctness, "version": 3}), "version should be 4")
        native = copy.deepcopy(self.sized)
        next(b for b in native["benchmarks"] if "bits" in b)["bits"] = "many"
        self.assert_refused(self.diff(self.correctness, native), ".bits should be a whole count of a named benchmark")

    def assert_refused(self, ran, says):
        status, out, err = ran
        self.assertEqual((status, len(err.splitlines())), (FAILED, 1), out[-1000:] + err)
        self.assertNotIn("internal error", err)
        self.assertIn(says, err)


def levels_as(value):
    """Every answer row's levels set to value(the entry named)."""
    def change(data):
        for row in data["answer"]:
            row["levels"] = {level: value(pick["entry"] if isinstance(pick, dict) else pick)
                             for level, pick in row["levels"].items()}
    return change


def version(number):
    return lambda data: data.update(version=number)


class Levels(Files):
    def test_levels_as_names_or_as_objects_are_read_and_a_wrong_one_refused(self):
        package = fakes.compare_package()
        full = {"entry": None, "runner_up": "peer:x", "lead": 1.25, "beyond_noise": True}
        # (the file's levels, its version, what the reader gives for an entry named N, or the line that refuses it)
        for what, change, number, expected in [
            ("names, in a version 2 file", levels_as(lambda name: name), 2,
             lambda name: {"entry": name, "runner_up": None, "lead": None, "beyond_noise": None}),
            ("objects, in a version 3 file", levels_as(lambda name: dict(full, entry=name)), 3,
             lambda name: dict(full, entry=name)),
            ("an object whose verdict is a string", levels_as(lambda name: dict(full, entry=name, beyond_noise="yes")),
             3, "levels.baseline.beyond_noise should be true or false"),
            ("an object without its entry", levels_as(lambda name: {"lead": 1.0}), 3,
             "levels.baseline.entry is missing"),
            ("a lead of 0", levels_as(lambda name: dict(full, entry=name, lead=0)), 3,
             "levels.baseline.lead should be a positive number"),
        ]:
            data = copy.deepcopy(self.sized)
            change(data)
            version(number)(data)
            procs = self.both_ways(data)
            path = os.path.join(procs[2], "tried.json")
            for proc in procs[:2]:
                with self.subTest(what, mode=proc.args[2]):
                    if isinstance(expected, str):
                        self.assert_one_line(proc, expected)
                    else:
                        self.assertEqual(proc.returncode, 0, proc.stderr)
            if not isinstance(expected, str):
                with self.subTest(what, reader="load"):
                    read = package.json_format.load(path)
                    names = [pick for row in self.sized["answer"] for pick in row["levels"].values()]
                    names = [pick["entry"] if isinstance(pick, dict) else pick for pick in names]
                    self.assertEqual([pick for row in read["answer"] for pick in row["levels"].values()],
                                     [expected(name) for name in names])


class Tables(Files):
    def test_diff_sets_side_by_side_only_the_sizes_both_files_hold(self):
        rows_at_size = sum(1 for m in self.sized["measurements"] if m["size"] == SIZE)
        for a, b, alone in [(self.sized_path, self.quick_path, "A"), (self.quick_path, self.sized_path, "B")]:
            with self.subTest(only=alone):
                proc = fakes.run_compare("--diff", a, b)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                text = fakes.unwrapped(proc.stdout)
                self.assertIn(f"left out {rows_at_size} rows at the 1 size only {alone} holds (4 KiB): only the "
                              "sizes both files hold are set side by side", text)
                self.assertIsNone(fakes.table_row(text, "Google Benchmark", fakes.NAMES[0], "4 KiB"))
                self.assertIsNotNone(fakes.table_row(text, "Google Benchmark", fakes.NAMES[0], "16 KiB"))

    def test_summary_tells_an_entry_a_file_lacks_from_one_its_cpu_skipped(self):
        older = copy.deepcopy(self.quick)
        dropped = next(p["name"] for p in older["peers"] if p["name"] != SKIPPED_PEER)
        older["peers"] = [p for p in older["peers"] if p["name"] != dropped]
        _, summary, _ = self.both_ways(older)
        self.assertEqual(summary.returncode, 0, summary.stderr)
        text = fakes.unwrapped(summary.stdout)
        # quick.json is column A, tried.json (the older file) column B.
        self.assertEqual(fakes.table_row(text, dropped)[2], "not in file")
        self.assertEqual(fakes.table_row(text, SKIPPED_PEER)[1:], ["skipped", "skipped"])
        self.assertIn("not in file: the file has no such entry (it predates it, or its build had none); "
                      "skipped: the file's CPU lacks what the entry needs", text)

    def test_the_note_on_shortened_names_names_only_an_output_this_command_writes(self):
        markdown = os.path.join(self.directory, "note.md")
        for extra, note in [((), "(--markdown FILE keeps them whole)"),
                            (("--markdown", markdown), "(the Markdown keeps them whole)")]:
            for reading in (("--diff", self.sized_path, self.quick_path), ("--summary", self.directory)):
                with self.subTest(reading[0], markdown=bool(extra)):
                    proc = fakes.run_compare(*reading, *extra)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    text = fakes.unwrapped(proc.stdout)
                    if reading[0] == "--diff":  # --summary's table fits without shortening
                        self.assertIn(note, text)
                    self.assertNotIn("JSON", text)


if __name__ == "__main__":
    unittest.main()
