"""Under an emulator compare checks correctness and says nothing more: each
program runs once, every count is set beside every other of its buffer and
every skip beside its reason; no rate, ranking or cycle is printed, the
exit status says whether every count agreed, and the files say which
emulator ran it. An emulator the build does not name is found by the
architecture the bench is built for."""
import csv
import json
import os
import subprocess
import tempfile
import unittest

import fakes
from fakes import COUNTING_PEERS, NAMES, PROGRAM, PROGRAM_WITHOUT_POPCNT, POPCNT_ROUTINES, ROUTINES

ARM = {"build_arch": "aarch64"}  # a bench built for AArch64, the host being the tests' x86-64
PEER = COUNTING_PEERS[-1]
# Words of a measurement's report that a correctness run never prints.
MEASURED_WORDS = ("MiB/s", "M/s", "answer: ", "verdict: ", "cycles/word", "cycles floor", "contradiction",
                  "core clock", "L1d", "lost time", "pinned", "beyond noise", "runner-up", "interval", "placements span")


def scratch(test):
    directory = tempfile.mkdtemp(prefix="compare-correctness-")
    test.addCleanup(lambda: subprocess.run(["rm", "-rf", directory], check=False))
    return directory


def qemu_build(test, arguments=";-L;/usr/aarch64-linux-gnu;-cpu;cortex-a53", **kwargs):
    kwargs.setdefault("contexts", [ARM])
    return fakes.emulated_build(test, scratch(test), "qemu-aarch64", arguments, **kwargs)


def with_program_count(name, count, text=PROGRAM):
    """weighbits' report with one routine's count replaced."""
    lines = [f"{line.rsplit('//', 1)[0]}//{count}" if line.startswith(f"{name}:\t") else line
             for line in text.splitlines()]
    return "\n".join(lines) + "\n"


NEEDS = {need["name"]: need for need in fakes.NEEDS}
LACKING = next(e["needs"] for e in fakes.ENTRIES if e["name"] == POPCNT_ROUTINES[0])  # the routines' own need
WITHOUT = [e["name"] for e in fakes.ENTRIES if e["needs"] == LACKING]
# A CPU that lacks the POPCNT routines' need: the bench says so of every entry of it.
LACKS_CONTEXT = {**ARM, "weighbits_entries": json.dumps([{**e, "runs": e["name"] not in WITHOUT}
                                                         for e in fakes.ENTRIES])}


class CorrectnessRun(unittest.TestCase):
    def test_under_qemu_it_checks_the_counts_and_says_nothing_more(self):
        build = qemu_build(self, placements=2)
        files = scratch(self)
        paths = {kind: os.path.join(files, f"run.{kind}") for kind in ("csv", "md")}
        proc, result = build.run_json("--sweep", "--csv", paths["csv"], "--markdown", paths["md"], "--rounds", "3")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        # Each program once, each bench run one short repetition.
        self.assertEqual([build.ran(stream) for stream in ("program", "bench", "placements", "sizes")], [1, 1, 1, 1])
        for stream in ("bench", "placements", "sizes"):
            self.assertIn("--benchmark_repetitions=1", build.args(stream))
        with open(paths["md"], encoding="utf-8") as file:
            markdown = file.read()
        text = fakes.unwrapped(proc.stdout)
        for shown in (text, markdown):
            for word in MEASURED_WORDS:
                self.assertNotIn(word, shown)
            self.assertIn("correctness run: qemu-aarch64 translates each instruction", shown)
            self.assertIn("the emulator qemu-aarch64 (CPU model cortex-a53, from -cpu)", shown)
            self.assertIn("checked: weighbits' 16 routines", shown)
        self.assertEqual(fakes.last_line(proc), "counts: every count agrees, and every skip has its need's reason")
        self.assertEqual((result["run"], result["emulator"], result["emulation"]["emulated_cpu"]),
                         ("correctness", "qemu-aarch64", "cortex-a53"))
        self.assertTrue(result["correctness"]["agree"])
        self.assertNotIn("caches", result["context"])
        # The raw samples are kept, each as Google Benchmark wrote it.
        self.assertTrue(all(b["bytes_per_second"] > 0 for b in result["benchmarks"]))
        self.assertEqual(result["correctness"]["copies"], 2 * len(ROUTINES))
        with open(paths["csv"], encoding="utf-8") as file:
            rows = list(csv.DictReader(file))
        self.assertTrue(rows)
        self.assertFalse([name for name in rows[0] if "mib" in name])
        self.assertEqual({(row["emulator"], row["emulated_cpu"]) for row in rows}, {("qemu-aarch64", "cortex-a53")})

    def test_the_cpu_model_it_emulated(self):
        cases = [  # what, the cache's arguments, QEMU_CPU, the model and where it was read
            ("-cpu", ";-cpu;a64fx", None, ("a64fx", "-cpu")),
            ("QEMU_CPU", ";-L;/usr/aarch64-linux-gnu", "cortex-a53", ("cortex-a53", "QEMU_CPU")),
            ("-cpu over QEMU_CPU", ";-cpu;max,sve-default-vector-length=16", "a64fx",
             ("max,sve-default-vector-length=16", "-cpu")),
            ("neither: qemu's default", "", None, (None, None)),
        ]
        for what, arguments, variable, expected in cases:
            with self.subTest(what):
                build = qemu_build(self, arguments)
                env = {"QEMU_CPU": variable} if variable else {}
                proc, result = build.run_json("--quiet", env=env)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                emulation = result["emulation"]
                self.assertEqual((emulation["emulated_cpu"], emulation["emulated_cpu_from"]), expected)
                self.assertEqual(result["cpu"]["emulated_cpu"], expected[0])
                if expected[0] is None:
                    self.assertIn("(qemu's default CPU model)", proc.stdout)

    def test_a_count_that_disagrees_or_a_skip_without_its_reason_is_named(self):
        routine, wrong_reason = WITHOUT[0], "skipped: not the reason of its need"
        cases = [  # what, FakeBuild's arguments, compare's flags, what the last line names
            ("a peer at one size", {"bits": {PEER: {64: 1}}}, ["--size", "64"], f"{PEER} at 64 B (1, where"),
            ("a copy of a routine", {"placements": 1, "bits": {f"{ROUTINES[0]}@placement1": {16384: 7}}}, [],
             f"{ROUTINES[0]}@placement1 at 16 KiB (7, where"),
            ("a routine of weighbits", {"program": [with_program_count(ROUTINES[2], 12)]}, [],
             f"{ROUTINES[2]} at 16 KiB (12, where"),
            ("every count above the buffer's bits", {"bits": {name: {64: 600} for name in NAMES}}, ["--size", "64"],
             f"{NAMES[0]} at 64 B (600, more than the 512 bits it holds)"),
            ("an error that is no skip", {"skips": {PEER: "boom"}}, [],
             f"{PEER} at 16 KiB failed without a reason of a skip ('boom')"),
            ("a skip of an entry this CPU runs", {"skips": {PEER: NEEDS[LACKING]["skip"]}}, [],
             f"{PEER} at 16 KiB was skipped ({NEEDS[LACKING]['skip']}), where weighbits_bench says that this CPU "
             "runs it"),
            ("a skip for another reason than its need's",
             {"skips": {name: wrong_reason for name in WITHOUT}, "contexts": [LACKS_CONTEXT],
              "program": [PROGRAM_WITHOUT_POPCNT]}, [], f"{routine} at 16 KiB was skipped with {wrong_reason!r}"),
            ("a routine weighbits left out, which this CPU runs", {"program": [PROGRAM_WITHOUT_POPCNT]}, [],
             f"{routine} at 16 KiB is missing from weighbits' report"),
        ]
        for what, kwargs, flags, named in cases:
            with self.subTest(what):
                proc = qemu_build(self, **kwargs).run("--quiet", *flags)
                self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
                self.assertEqual(proc.stderr, "")
                line = fakes.last_line(proc)
                self.assertTrue(line.startswith("counts: "), line)
                self.assertIn(named, line)
                for word in MEASURED_WORDS:
                    self.assertNotIn(word, proc.stdout)

    def test_skips_with_their_need_s_reason_agree(self):
        skips = {name: NEEDS[LACKING]["skip"] for name in WITHOUT}
        proc = qemu_build(self, skips=skips, contexts=[LACKS_CONTEXT], program=[PROGRAM_WITHOUT_POPCNT]).run("--quiet")
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertIn(f"{NEEDS[LACKING]['skip']}: {', '.join(WITHOUT)}", fakes.unwrapped(proc.stdout))

    def test_an_emulator_the_build_does_not_name_is_found_by_the_architecture(self):
        build = fakes.FakeBuild(self, contexts=[ARM])  # no emulator in its cache: binfmt_misc, a wrapper
        proc, result = build.run_json("--rounds", "3")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("compare: weighbits_bench is built for aarch64, which this x86-64 host does not run: an "
                      "emulator runs it, so compare starts again as a correctness run", proc.stderr)
        self.assertIn("no CPU measured: an emulator that the build does not name (weighbits_bench is built for "
                      "aarch64, this host is x86-64)", fakes.unwrapped(proc.stdout))
        self.assertEqual({key: result["emulation"][key] for key in ("found_by", "build_arch", "host_arch")},
                         {"found_by": "build_arch", "build_arch": "aarch64", "host_arch": "x86-64"})
        self.assertEqual(build.ran("bench"), 2)  # round 1's, which found it, and the correctness run's
        for word in MEASURED_WORDS:
            self.assertNotIn(word, proc.stdout)

    def test_which_builds_a_host_runs_itself(self):
        emulation = fakes.compare_package().emulation
        cases = [  # the bench's build_arch, the host as uname -m names it, whether it runs natively
            ("x86-64", "x86_64", True), ("x86", "x86_64", True), ("x86-64", "AMD64", True), ("x86", "i686", True),
            ("x86-64", "i686", False), ("aarch64", "x86_64", False), ("aarch64", "aarch64", True),
            ("aarch64", "arm64", True), ("x86-64", "aarch64", False), ("aarch64", "riscv64", False),
        ]
        for arch, machine, native in cases:
            with self.subTest(arch=arch, machine=machine):
                self.assertIs(emulation.runs_natively(arch, emulation.host_arch(machine)), native)
        # A Windows build under Wine: its x86 code runs on this very CPU.
        build = fakes.emulated_build(self, scratch(self), "wine", "", contexts=[{"build_arch": "x86"}])
        for path in (os.path.join(build.root, "weighbits"), os.path.join(build.root, "bench", "weighbits_bench")):
            os.rename(path, path + ".exe")
        proc = build.run("--rounds", "1", "--quiet")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(fakes.last_line(proc).startswith("verdict: "), proc.stdout)

    def test_a_bench_from_before_the_counts_or_the_architecture_is_refused(self):
        cases = [  # what, the build, the line
            ("no counts under qemu", lambda: qemu_build(self, bits={name: {16384: None} for name in NAMES}),
             "weighbits_bench gives no count of its entries (the counter bits); rebuild weighbits_bench from this "
             "tree"),
            ("no architecture on the CPU", lambda: fakes.FakeBuild(self, contexts=[{"build_arch": None}]),
             "weighbits_bench's JSON context has no \"build_arch\"; rebuild weighbits_bench from this tree"),
        ]
        for what, build, line in cases:
            with self.subTest(what):
                proc = build().run("--quiet", "--rounds", "1")
                self.assertEqual((proc.returncode, proc.stderr), (3, f"compare: {line}\n"), proc.stdout)

    def test_no_chart_is_drawn_under_an_emulator(self):
        directory = os.path.join(scratch(self), "charts")
        proc = qemu_build(self).run("--quiet", "--plot", directory)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertFalse(os.path.exists(directory) and os.listdir(directory))
        self.assertIn(f"--plot {directory}: no charts drawn, since a correctness run has no rates to draw",
                      fakes.unwrapped(proc.stdout))


if __name__ == "__main__":
    unittest.main()
