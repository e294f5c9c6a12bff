"""Placements: the band that a routine's placement range gives its verdict,
the words that name the range, the filter of a batch of placements, the
answer's note on a lead within the winner's spread, and the range through
the command into every output."""
import csv
import os
import re
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from fakes import COUNTING_PEERS, ROUTINES  # noqa: E402
from wbcompare import placements  # noqa: E402
from test_analyse import analysed, row_at, spread  # noqa: E402
from test_plot import PYPLOT, ChartCase  # noqa: E402
from wbcompare import plot, sampler, words  # noqa: E402

A, PEER = ROUTINES[-1], COUNTING_PEERS[-1]
# The range of the issue that brought placements: 358..485 MiB/s around an own code at 400, 35% wide.
WIDE, NARROW = (358 / 400, 485 / 400), (390 / 400, 420 / 400)


def markdown_row(path, name):
    """The first row of the Markdown tables that names `name`: the text
    report fits the terminal and may shorten names, the Markdown does not."""
    with open(path, encoding="utf-8") as file:
        return next(line for line in file if line.startswith(f"| {name} |"))


def with_copies(ratios, own=400.0):
    """A timed at `own` and a copy of it at each of `ratios` to it."""
    bench = {A: {16384: spread(own, 0.001)}}
    bench.update({f"{A}@placement{copy}": {16384: spread(own * ratio, 0.001)} for copy, ratio in enumerate(ratios, 1)})
    return bench


class VerdictTest(unittest.TestCase):
    def test_the_range_widens_the_bounds_and_is_named(self):
        cases = [
            # what, weighbits' rate, the copies' ratios, verdict, its why (exactly)
            ("above the bounds, within the range", 520, WIDE, "ok",
             "within its placement range 358..485 MiB/s, 35% wide"),
            ("at 1.10 times the highest", 533, WIDE, "ok", "within its placement range 358..485 MiB/s, 35% wide"),
            ("at 0.90 times the lowest", 323, WIDE, "ok", "within its placement range 358..485 MiB/s, 35% wide"),
            ("above 1.10 times the highest", 540, WIDE, "disagrees",
             "outside its placement range 358..485 MiB/s, 35% wide"),
            ("below 0.90 times the lowest, in one run", 315, WIDE, "undecided",
             "one run of weighbits is slower than its placement range 358..485 MiB/s, 35% wide allows: a "
             "second would tell"),
            ("below 0.90 times the lowest, in the best of two runs", (315, 300), WIDE, "disagrees",
             "outside its placement range 358..485 MiB/s, 35% wide"),
            ("outside a narrow range, which is not called wide", 485, NARROW, "disagrees",
             "outside its placement range 390..420 MiB/s"),
            ("within the bounds, a wide range", 401, WIDE, "ok", "its placements span 358..485 MiB/s, 35% wide"),
            ("within the bounds, a narrow range", 401, NARROW, "ok", ""),
            ("no placements: the bounds alone", 520, (), "disagrees", "outside 0.90..1.10"),
        ]
        for what, program, ratios, word, why in cases:
            with self.subTest(what):
                # Each copy's interval holds at 95% over the copies: 9 batches for two.
                runs = program if isinstance(program, tuple) else (program,)
                result = analysed(with_copies(ratios), {A: list(runs)}, rounds=len(runs), batches=9)
                routine = next(r for r in result["routines"] if r["name"] == A)
                self.assertEqual((routine["verdict"], words.verdict_why(routine)), (word, why))

    def test_a_copy_without_an_interval_yet_decides_nothing_outside(self):
        result = analysed(with_copies(WIDE), {A: [540]}, batches=8)  # 8 batches: no interval at 95% / 2
        routine = next(r for r in result["routines"] if r["name"] == A)
        self.assertEqual((routine["verdict"], routine["verdict_test"]["outer_band"]), ("undecided", None))

    def test_the_range_as_fractions_of_the_routines_own_code(self):
        result = analysed(with_copies((0.97, 1.10)))
        routine = next(r for r in result["routines"] if r["name"] == A)
        self.assertEqual(words.relative_text(routine["placement"], routine["bench"]), "0.97..1.10")
        self.assertEqual(words.range_text(routine["placement"], routine["bench"]), "388..440 MiB/s")
        self.assertEqual([(r["copy"], round(r["ratio"], 3)) for r in routine["placement"]["ratios"]],
                         [(1, 0.97), (2, 1.1)])
        self.assertEqual(words.relative_text(None, routine["bench"]), "n/a")  # a build or a file without placements
        self.assertEqual(words.relative_text(None, None), "-")
        # A file from before the ratios: the medians over the own code's.
        old = {"medians_mib_s": [400.0, 358.0, 485.0], "low": 358.0, "high": 485.0}
        self.assertEqual(words.relative_text(old, {"median_mib_s": 400.0}), "0.90..1.21")

    def test_names_and_the_filter_of_a_placement_batch(self):
        self.assertEqual(placements.split(f"{A}@placement12"), (A, 12))
        self.assertEqual(placements.split(A), (A, None))
        plus = next(name for name in fakes.NAMES if "+" in name)  # a name with a character special to the filter
        escaped = plus.replace("+", "\\+")
        pattern = sampler.bench_filter([A, f"{A}@placement1", f"{A}@placement2", plus], "placements")
        self.assertEqual(pattern, f"^({A}|{A}@placement(1|2)|{escaped})$")
        for name, selected in ((f"{A}@placement2", True), (A, True), (f"{A}@placement3", False), (f"{A}x", False),
                               (f"{ROUTINES[0]}@placement1", False), (plus, True)):
            self.assertEqual(bool(re.search(pattern, name)), selected, name)
        sized = sampler.bench_filter([f"{A}/64", f"{A}/256", f"{PEER}/64"], "sizes")
        self.assertEqual(sized, f"^({A}/(64|256)|{PEER}/64)$")


class AnswerTest(unittest.TestCase):
    def test_a_lead_within_the_winners_placement_spread_is_said(self):
        bench = {A: {16384: spread(200, 0.01)}, PEER: {16384: spread(190, 0.01)}}
        placed = dict(bench, **{f"{A}@placement1": {16384: spread(150, 0.01)}})
        for what, given, within in (("within", placed, True), ("no placements", bench, False)):
            with self.subTest(what):
                row = row_at(analysed(given), 16384)
                self.assertEqual((row["winner"], row["lead_within_placements"]), (A, within))
                text = words.lead_cell(row)
                self.assertEqual("its placements span 1.33" in text, within, text)

    def test_placements_are_no_entries_of_their_own(self):
        result = analysed({A: {16384: spread(200, 0.01)}, f"{A}@placement1": {16384: spread(150, 0.01)}},
                          skips={f"{A}@placement2": "skipped: this CPU lacks POPCNT"})
        self.assertEqual([m["name"] for m in result["measurements"]], [A])
        self.assertEqual(result["skipped"], {})
        self.assertNotIn("@placement", "".join(r["name"] for r in result["routines"] + result["peers"]))


class ChartTest(ChartCase):
    def test_the_16kib_chart_draws_each_range_and_rings_a_rate_outside_it(self):
        ok, off = ROUTINES[0], A
        bench = {}
        for name in (ok, off):
            bench.update({name: {16384: spread(100, 0.01)}, f"{name}@placement1": {16384: spread(120, 0.01)}})
        for what, program, verdicts, ringed in (("one disagrees", {ok: [125], off: [200]}, ["ok", "disagrees"], True),
                                                ("both ok", {ok: [125], off: [100]}, ["ok", "ok"], False)):
            with self.subTest(what):
                result = analysed(bench, program)
                self.assertEqual([r["verdict"] for r in result["routines"] if r["name"] in (ok, off)], verdicts)
                texts = self.texts(plot.render(PYPLOT, result), "weighbits-16kib")
                self.assertIn("Google Benchmark at every placement of a routine", texts)
                self.assertEqual("disagrees: weighbits outside 0.90 x the lowest" in texts, ringed)


class ProgressTest(unittest.TestCase):
    def test_a_placement_batch_counts_its_routines(self):
        for routines, copies in ((["mpopcnt_array_hak"], 8), (ROUTINES, 8), (ROUTINES[:3], 2)):
            placed = [f"{name}@placement{n}" for name in routines for n in range(1, copies + 1)]
            with self.subTest(routines=len(routines), copies=copies):
                lines = []
                run = sampler.Sampler(None, sampler.Listed({"16k": routines}, placed), rounds=1, progress=lines.append)
                run.tell(f"batch 1 {run.where('placements', routines + placed)}", 1)
                routine_word = "routine" if len(routines) == 1 else "routines"
                self.assertEqual(lines, [f"round 1/1: batch 1 of {len(routines)} {routine_word} and their placements "
                                         "at 16 KiB"])


class CommandTest(unittest.TestCase):
    def test_each_routines_range_in_every_output(self):
        rates = fakes.agreeing_rates()
        centre = fakes.report_rates(fakes.PROGRAM)[A]
        for copy in range(1, 9):
            rates[f"{A}@placement{copy}"] = {"*": [spread(centre * (0.8 + 0.05 * copy), 0.01, 3)]}
        build = fakes.FakeBuild(self, rates=rates, placements=8)
        csv_path, markdown_path = os.path.join(build.root, "out.csv"), os.path.join(build.root, "out.md")
        proc, result = build.run_json("--rounds", "2", "--quiet", "--csv", csv_path, "--markdown", markdown_path)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        args = build.args("placements")
        self.assertIn("--placements", args)
        copies = [f"{name}@placement{copy}" for name in ROUTINES for copy in range(1, 9)]
        self.assertIn("--benchmark_filter=" + sampler.bench_filter(ROUTINES + copies, "placements"), args)
        self.assertEqual(build.ran("placements"), 2 * sampler.ROUND_BATCHES)  # in every batch of the fixed design
        for routine in result["routines"]:
            placement = routine["placement"]
            with self.subTest(routine["name"]):
                self.assertEqual(len(placement["medians_mib_s"]), 9)  # its own code and eight copies
                self.assertEqual(placement["medians_mib_s"][0], routine["bench"]["median_mib_s"])
                self.assertEqual((placement["low"], placement["high"]),
                                 (min(placement["medians_mib_s"]), max(placement["medians_mib_s"])))
                self.assertEqual(len(placement["ratios"]), 8)
        routine = next(r for r in result["routines"] if r["name"] == A)
        self.assertEqual(words.relative_text(routine["placement"], routine["bench"]), "0.85..1.20")
        row = markdown_row(markdown_path, A)
        self.assertIn(" 0.85..1.20 |", row)
        self.assertIn("| ok (its placements span", row)
        with open(csv_path, encoding="utf-8") as file:
            cells = {(r["instrument"], r["name"]): r["placement"] for r in csv.DictReader(file)}
        self.assertEqual(cells[("google-benchmark", A)], "0.85..1.20")
        self.assertEqual(cells[("weighbits", A)], "")

    def test_a_filter_on_routines_times_their_placements_alone(self):
        chosen = ROUTINES[:2]
        build = fakes.FakeBuild(self, placements=2)
        proc, result = build.run_json("--rounds", "1", "--quiet", "--filter", "|".join(re.escape(n) for n in chosen))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        copies = [f"{name}@placement{copy}" for name in chosen for copy in (1, 2)]
        self.assertIn("--benchmark_filter=" + sampler.bench_filter(chosen + copies, "placements"),
                      build.args("placements"))
        placed = {r["name"]: r["placement"] is not None for r in result["routines"]}
        self.assertEqual([name for name, has in placed.items() if has], chosen)

    def test_a_build_without_placements_shows_none(self):
        build = fakes.FakeBuild(self)
        markdown_path = os.path.join(build.root, "out.md")
        proc, result = build.run_json("--rounds", "1", "--quiet", "--markdown", markdown_path)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(build.ran("placements"), 0)
        self.assertEqual({r["placement"] for r in result["routines"]}, {None})
        self.assertIn(" n/a |", markdown_row(markdown_path, A))


if __name__ == "__main__":
    unittest.main()
