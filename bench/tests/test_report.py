"""The report's text, Markdown and CSV on fixture results, and --diff and
--summary over files written by the command."""
import csv
import io
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from fakes import COUNTING_PEERS, POPCNT_ROUTINES, ROUTINES, READ_LIMIT  # noqa: E402
from test_analyse import analysed, spread  # noqa: E402
from wbcompare import layout, report, report_csv, report_tables, report_text, words  # noqa: E402

X = ROUTINES[-1]
POPCNT = POPCNT_ROUTINES[-1]
PEER = COUNTING_PEERS[-1]  # a peer that needs AVX2


class ReportTest(unittest.TestCase):
    def result(self):
        bench = {X: {16384: spread(100, 0.01), 64: [50, 51, 49]}, ROUTINES[0]: {64: [40, 41, 39]},
                 POPCNT: {16384: spread(300, 0.01)}, PEER: {16384: spread(500, 0.01), 64: [45, 46, 44]},
                 READ_LIMIT: {16384: spread(900, 0.01)}}
        return analysed(bench, {X: [100]}, sized_batches=3)  # too few batches at 64 B for an interval

    def test_csv_rows_and_empty_intervals(self):
        rows = list(csv.DictReader(io.StringIO(report_csv.csv_report(self.result()))))
        self.assertEqual(list(rows[0]), list(report_csv.CSV_COLUMNS))
        by_key = {(r["instrument"], r["name"], r["size"]): r for r in rows}
        levels = {(instrument, name): by_key[(instrument, name, "16384")]["level"] for instrument, name in
                  (("weighbits", X), ("google-benchmark", X), ("google-benchmark", POPCNT),
                   ("google-benchmark", PEER), ("google-benchmark", READ_LIMIT))}
        self.assertEqual(list(levels.values()), ["baseline", "baseline", "x86-64-v2", "x86-64-v3", "x86-64-v3"])
        program = by_key[("weighbits", X, "16384")]
        self.assertEqual((program["ci95_low"], program["ci95_high"], program["samples"]), ("", "", "1"))
        bench = by_key[("google-benchmark", X, "16384")]
        self.assertEqual(bench["samples"], "48")  # six in each of eight batches
        self.assertLessEqual(float(bench["ci95_low"]), float(bench["median_mib_s"]))
        self.assertGreaterEqual(float(bench["ci95_high"]), float(bench["median_mib_s"]))
        self.assertEqual(by_key[("google-benchmark", X, "64")]["ci95_low"], "")

    def test_text_and_markdown(self):
        result = self.result()
        text = report_text.text_report(result)
        self.assertRegex(text, r"\n64 B +hak +avx2-harley-seal +1\.111 +undecided\n")  # 3 batches: no interval
        self.assertIn("\n" + words.answer_line(result) + "\n", fakes.unwrapped(text))
        # The levels' own table: this CPU reaches no AVX-512 level, and at 64 B the
        # baseline routine is the fastest a build for any level may use.
        self.assertRegex(text, r"\nsize +baseline +x86-64-v2 +x86-64-v3\n")
        short = layout.short_name(X)  # the cells, marked, are too wide for names whole
        self.assertRegex(text, rf"\n64 B +{short} \(undecided\) +{short} \(undecided\) +{short} \(undecided\)\n")
        self.assertNotIn("x86-64-v4", text)
        self.assertIn(f"answer: use {PEER} (x86-64-v3) from 16 KiB on; below that, {X} (baseline) at 64 B",
                      fakes.unwrapped(text))
        markdown = report_text.markdown_report(result)
        self.assertIn("| size | baseline | x86-64-v2 | x86-64-v3 |", markdown)
        self.assertIn("| size | fastest | runner-up |", markdown)
        self.assertIn(X.replace("<", "\\<"), markdown)
        self.assertTrue(markdown.rstrip().endswith(words.verdict_line(result).replace("<", "\\<")))

    def test_contradiction_lines_tell_a_tie(self):
        bench = {READ_LIMIT: {16384: spread(500, 0.01), 64: spread(500, 0.01)},
                 PEER: {16384: spread(510, 0.01), 64: spread(600, 0.01)}}
        result = analysed(bench, jitter=0.03)  # batches that move apart by 3%: 510 against 500 is a tie
        lines = [line for line in report_tables.trailing_lines(result) if "above" in line]
        (low, high), (tie, limit) = [(c["median"], c["read_limit"]) for c in result["contradictions"]]
        self.assertEqual(lines, [
            f"contradiction: {PEER} at 64 B: median {low:.0f} MiB/s, above {READ_LIMIT}'s {high:.0f}; "
            + words.BEYOND_TEXT,
            f"tie with the read limit: {PEER} at 16 KiB: median {tie:.0f} MiB/s, above {READ_LIMIT}'s {limit:.0f}; "
            "their ratio's 95% interval reaches 1, so the tie is within noise: the count keeps up with the loads"])

    def test_clock_line_says_what_moved(self):
        clock = {"mhz_min": 2900.0, "mhz_max": 3100.0, "agreed": True, "agreed_per_batch": [True] * 3,
                 "batches": [1, 3, 5], "moved": {"low_batch": 5, "high_batch": 1, "by": 3100 / 2900 - 1}}
        line = report.clock_text(clock)
        self.assertIn("moved by 6.9% between batch 1 and batch 5", line)
        self.assertNotIn("agreed within 2%", line)
        self.assertIn("agreed within 2%", report.clock_text({**clock, "mhz_min": 3100.0, "moved": None}))
        # A file from before the batches names rounds, and a round whose readings disagreed.
        old = {"mhz_min": 2900.0, "mhz_max": 3100.0, "agreed": False, "agreed_per_round": [True, False, True],
               "moved": {"low_round": 1, "high_round": 3, "by": 3100 / 2900 - 1}}
        self.assertIn("moved by 6.9% between round 1 and round 3", report.clock_text(old))
        self.assertIn("in round 2 its own readings did not agree within 2%", report.clock_text(old))


class EmulatorTest(unittest.TestCase):
    def test_an_emulators_rates_are_said_to_be_its_own(self):
        bench = {X: {16384: spread(100, 0.01)}, PEER: {16384: spread(500, 0.01)}}
        cpu = {"model_name": None, "vendor": None, "family": None, "model": None, "emulator": "qemu-aarch64"}
        result = analysed(bench, {X: [100]}, cpu=cpu)
        says = "emulator: these rates are qemu-aarch64's, not a CPU's"
        for what, text in (("text", fakes.unwrapped(report_text.text_report(result))),
                           ("markdown", report_text.markdown_report(result))):
            with self.subTest(what):
                self.assertTrue(text.startswith("no CPU measured: the emulator qemu-aarch64; GCC 12.2.0"), text[:80])
                self.assertIn(says, text)
                self.assertNotIn("unknown CPU", text)
                # Its clock reading is the emulator's pace, said after the emulator itself.
                self.assertLess(text.index(says), text.index("core clock under qemu-aarch64 (its pace, no CPU's)"))
        self.assertNotIn(says, report_text.text_report(analysed(bench, {X: [100]})))
        self.assertEqual(result["floors"]["why_missing"], "the rates are the emulator qemu-aarch64's, not a core's")


class MovedRateTest(unittest.TestCase):
    """A rate that moved between rounds under a steady clock is named in the text, the Markdown and the JSON."""

    def test_named_in_every_output(self):
        rates = fakes.agreeing_rates(spread=0.01)
        rates[PEER] = {"*": [spread(500, 0.01), spread(900, 0.01)]}
        build = fakes.FakeBuild(self, rates=rates)
        markdown_path = os.path.join(build.root, "report.md")
        proc, result = build.run_json("--rounds", "2", "--quiet", "--markdown", markdown_path)
        self.assertEqual([(case["name"], case["size"], case["low_round"], case["high_round"])
                          for case in result["rates_moved"]], [(PEER, 16384, 1, 2)])
        self.assertEqual((result["rates_moved"][0]["cause"], result["rates_moved"][0]["moved_at_size"]), ("alone", 1))
        line = (f"rates moved alone (neither with half of a size's entries nor within a placement range): {PEER} at "
                "16 KiB by 80%: the cause is not known; run again (--rounds 7)")
        self.assertIn(line, fakes.unwrapped(proc.stdout))
        with open(markdown_path, encoding="utf-8") as file:
            self.assertIn(f"- {line}", file.read())


class FilesTest(unittest.TestCase):
    """--diff and --summary read --json files and run nothing."""

    def files(self):
        a = fakes.FakeBuild(self).run_json("--rounds", "1", "--quiet")[1]
        rates = fakes.agreeing_rates()
        rates[X] = {"*": [[rate * 2 for rate in rates[X]["*"][0]]]}
        program = fakes.program_text({X: 2 * fakes.report_rates(fakes.PROGRAM)[X]})
        b = fakes.FakeBuild(self, program=[program], rates=rates, contexts=[{"core_clock_mhz": None}]).run_json(
            "--rounds", "1", "--quiet")[1]
        old = {"format": "weighbits-compare", "version": 1, "cpu": {"model_name": "old CPU"}, "compiler": "GCC 12",
               "date": "2026-01-01", "rounds": 3, "core_clock": {"mhz_min": None, "mhz_max": None},
               "routines": [{"name": X, "program": {"best_mib_s": 1.0, "spread": 1.0},
                             "bench": {"best_mib_s": 1.0, "spread": 1.0}}], "peers": []}
        directory = tempfile.mkdtemp(prefix="compare-results-")
        self.addCleanup(shutil.rmtree, directory)
        paths = []
        for name, result in (("epyc-gcc.json", a), ("epyc-clang.json", b), ("old.json", old)):
            paths.append(os.path.join(directory, name))
            with open(paths[-1], "w", encoding="utf-8") as out:
                json.dump(result, out)
        return directory, paths

    def row(self, text, *cells):
        return next(line.split("  ") for line in text.splitlines()
                    if all(f"{cell} " in line or line.endswith(cell) for cell in cells))

    def test_diff_tests_the_samples(self):
        _, (a, b, old) = self.files()
        proc = fakes.run_compare("--diff", a, b)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        doubled = fakes.table_row(proc.stdout, "Google Benchmark", X)
        self.assertEqual(doubled[5], "2.000")
        self.assertRegex(doubled[6], r"^yes \(p=0\.00\d\)$")
        self.assertEqual(fakes.table_row(proc.stdout, "Google Benchmark", READ_LIMIT)[6], "no (p=1.000)")
        proc = fakes.run_compare("--diff", old, a)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(fakes.table_row(proc.stdout, "Google Benchmark", X)[-1], "n/a")

    def test_summary(self):
        directory, _ = self.files()
        proc = fakes.run_compare("--summary", directory)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        heading = next(line for line in proc.stdout.splitlines() if line.startswith("routine or peer"))
        self.assertEqual(heading.split(), ["routine", "or", "peer", "A", "B", "C"])  # the files' labels
        text = fakes.unwrapped(proc.stdout)
        for label, name in (("A", "epyc-clang.json"), ("B", "epyc-gcc.json"), ("C", "old.json")):
            self.assertIn(f"\n{label}: {name}: " if label != "A" else f"{label}: {name}: ", text)
        rate = fakes.report_rates(fakes.PROGRAM)[X]
        cells = fakes.table_row(proc.stdout, X)[1:3]  # a rate, with cycles per word where the clock was read
        self.assertEqual([cell.split()[0] for cell in cells], [f"{2 * rate:.0f}", f"{rate:.0f}"])
        self.assertIn("C: old.json: old CPU; GCC 12", text)


if __name__ == "__main__":
    unittest.main()
