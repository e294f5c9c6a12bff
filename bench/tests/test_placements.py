"""Placements: the band that a routine's placement range gives its verdict,
the words that name the range, the answer's note on a lead within the
winner's spread, and the range through the command into every output."""
import csv
import os
import re
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from fakes import COUNTING_PEERS, ROUTINES  # noqa: E402
from test_analyse import analysed, fig, row_at, spread  # noqa: E402
from test_plot import PYPLOT, ChartCase  # noqa: E402
from wbcompare import analyse, placements, plan, plot  # noqa: E402

A, PEER = ROUTINES[-1], COUNTING_PEERS[-1]
# The range of the issue that brought placements: 358..485 MiB/s, 35% wide.
WIDE = {"medians_mib_s": [400.0, 358.0, 485.0], "low": 358.0, "high": 485.0}
NARROW = {"medians_mib_s": [400.0, 390.0, 420.0], "low": 390.0, "high": 420.0}


def markdown_row(path, name):
    """The first row of the Markdown tables that names `name`: the text
    report fits the terminal and may shorten names, the Markdown does not."""
    with open(path, encoding="utf-8") as file:
        return next(line for line in file if line.startswith(f"| {name} |"))


class VerdictTest(unittest.TestCase):
    def test_the_range_widens_the_bounds_and_is_named(self):
        tight = fig(spread(400, 0.01))
        cases = [
            # what, weighbits' rounds, the range, verdict, its why (exactly)
            ("above the bounds, within the range", [520, 525, 530], WIDE, "ok",
             "within its placement range 358..485 MiB/s, 35% wide"),
            ("at 1.10 times the highest median", [533, 533, 533], WIDE, "ok",
             "within its placement range 358..485 MiB/s, 35% wide"),
            ("at 0.90 times the lowest", [323, 323, 323], WIDE, "ok",
             "within its placement range 358..485 MiB/s, 35% wide"),
            ("above 1.10 times the highest", [540, 545, 550], WIDE, "disagrees",
             "outside its placement range 358..485 MiB/s, 35% wide"),
            ("below 0.90 times the lowest", [310, 315, 320], WIDE, "disagrees",
             "outside its placement range 358..485 MiB/s, 35% wide"),
            ("outside a narrow range, which is not called wide", [480, 485, 490], NARROW, "disagrees",
             "outside its placement range 390..420 MiB/s"),
            ("within the bounds, a wide range", [400, 401, 402], WIDE, "ok",
             "its placements span 358..485 MiB/s, 35% wide"),
            ("within the bounds, a narrow range", [400, 401, 402], NARROW, "ok", ""),
            ("rounds on either side of the band", [300, 560, 560], WIDE, "unsteady",
             "weighbits' rounds fall on both sides of the band of its placements"),
            ("no placements: the bounds alone", [520, 525, 530], None, "disagrees", ""),
        ]
        for what, program, placement, word, why in cases:
            with self.subTest(what):
                _, got, reason = analyse.verdict(fig(program), tight, placement)
                self.assertEqual((got, reason), (word, why))

    def test_a_range_as_fractions_of_google_benchmarks_median(self):
        bench = {"median_mib_s": 400.0}
        self.assertEqual(placements.relative_text(WIDE, bench), "0.90..1.21")
        self.assertEqual(placements.relative_text(None, bench), "n/a")  # a build or a file without placements
        self.assertEqual(placements.relative_text(None, None), "-")

    def test_the_range_is_set_against_the_routines_own_code_in_its_own_run(self):
        # The copies' run reads every copy 3% above Google Benchmark's median, the own code first among them.
        placed = {"medians_mib_s": [412.0, 400.0, 453.2], "low": 400.0, "high": 453.2}
        bench = fig(spread(400, 0.01))
        self.assertEqual(placements.relative_text(placed, bench), "0.97..1.10")
        self.assertEqual(placements.range_text(placed, bench), "388..440 MiB/s")
        # 352 lies within 0.90 x 388 and not within 0.90 x 400: the band is the scaled range's.
        self.assertEqual(analyse.verdict(fig([352] * 3), bench, placed)[1:],
                         ("ok", "within its placement range 388..440 MiB/s, 13% wide"))
        same = {name: {16384: spread(400, 0.01)} for name in (A, f"{A}@placement0")}
        result = analysed({**same, f"{A}@placement1": {16384: spread(440, 0.01)}})
        routine = next(r for r in result["routines"] if r["name"] == A)
        self.assertEqual(placements.relative_text(routine["placement"], routine["bench"]), "1.00..1.10")

    def test_names_and_the_filter_of_the_placement_run(self):
        self.assertEqual(placements.split(f"{A}@placement12"), (A, 12))
        self.assertEqual(placements.split(A), (A, None))
        plus = next(name for name in fakes.NAMES if "+" in name)  # a name with a character special to the filter
        escaped = plus.replace("+", "\\+")
        pattern = placements.bench_filter([f"{A}@placement1", f"{A}@placement2", plus])
        self.assertEqual(pattern, f"^({A}|{escaped})(@placement[0-9]+)?$")
        for name, selected in ((f"{A}@placement3", True), (A, True), (f"{A}x", False),
                               (f"{ROUTINES[0]}@placement3", False)):
            self.assertEqual(bool(re.search(pattern, name)), selected, name)


class AnswerTest(unittest.TestCase):
    def test_a_lead_within_the_winners_placement_spread_is_said(self):
        bench = {A: {16384: spread(200, 0.01)}, PEER: {16384: spread(190, 0.01)}}
        # Copy 0 is the routine's own code as the placement run times it.
        placed = dict(bench, **{f"{A}@placement0": {16384: spread(200, 0.01)},
                                f"{A}@placement1": {16384: spread(150, 0.01)}})
        for what, given, within in (("within", placed, True), ("no placements", bench, False)):
            with self.subTest(what):
                row = row_at(analysed(given), 16384)
                self.assertEqual((row["winner"], row["lead_within_placements"]), (A, within))
                text = placements.lead_text(row)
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
            bench.update({name: {16384: spread(100, 0.01)}, f"{name}@placement0": {16384: spread(100, 0.01)},
                          f"{name}@placement1": {16384: spread(120, 0.01)}})
        for what, program, verdicts, ringed in (("one disagrees", {ok: [125] * 3, off: [200] * 3}, ["ok", "disagrees"],
                                                 True),
                                                ("both ok", {ok: [125] * 3, off: [100] * 3}, ["ok", "ok"], False)):
            with self.subTest(what):
                result = analysed(bench, program, rounds=3)
                self.assertEqual([r["verdict"] for r in result["routines"] if r["name"] in (ok, off)], verdicts)
                texts = self.texts(plot.render(PYPLOT, result), "weighbits-16kib")
                self.assertIn("Google Benchmark at every placement of a routine", texts)
                self.assertEqual("disagrees: weighbits outside 0.90 x the lowest" in texts, ringed)


class ProgressTest(unittest.TestCase):
    def test_the_placement_step_counts_copies_per_routine(self):
        for routines, copies in ((["mpopcnt_array_hak"], 8), (ROUTINES, 8), (ROUTINES[:3], 2)):
            placed = [f"{name}@placement{n}" for name in routines for n in range(1, copies + 1)]
            with self.subTest(routines=len(routines), copies=copies):
                labels = [what for _, what, kind, _, _ in plan.plan(1, (), 22, placed=placed) if kind == "placements"]
                routine_word = "routine" if len(routines) == 1 else "routines"
                self.assertEqual(labels, [f"round 1/1: weighbits_bench, {copies} placements of each of "
                                          f"{len(routines)} {routine_word} at 16 KiB"])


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
        self.assertIn("--benchmark_filter=" + placements.bench_filter(ROUTINES), args)
        self.assertEqual(build.ran("placements"), 2)  # in every round
        for routine in result["routines"]:
            placement = routine["placement"]
            with self.subTest(routine["name"]):
                self.assertEqual(len(placement["medians_mib_s"]), 9)  # its own code and eight copies
                self.assertEqual(placement["medians_mib_s"][0], routine["bench"]["median_mib_s"])
                self.assertEqual((placement["low"], placement["high"]),
                                 (min(placement["medians_mib_s"]), max(placement["medians_mib_s"])))
        placement = next(r for r in result["routines"] if r["name"] == A)["placement"]
        self.assertAlmostEqual(placement["high"] / placement["low"], 1.2 / 0.85, places=2)
        table = placements.relative_text(placement, next(r for r in result["routines"] if r["name"] == A)
                                                ["bench"])
        self.assertEqual(table, "0.85..1.20")
        row = markdown_row(markdown_path, A)
        self.assertIn(" 0.85..1.20 |", row)
        self.assertIn("| ok (its placements span", row)
        with open(csv_path, encoding="utf-8") as file:
            cells = {(r["instrument"], r["name"]): r["placement"] for r in csv.DictReader(file)}
        self.assertEqual(cells[("google-benchmark", A)], "0.85..1.20")
        self.assertEqual(cells[("weighbits", A)], "")

    def test_a_filter_on_routines_times_their_placements_alone(self):
        chosen = ROUTINES[:2]
        build = fakes.FakeBuild(self, placements=2, gbench_filter=True)
        proc, result = build.run_json("--rounds", "1", "--quiet", "--filter", "|".join(re.escape(n) for n in chosen))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("--benchmark_filter=" + placements.bench_filter(chosen), build.args("placements"))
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
