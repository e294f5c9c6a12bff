"""The answer per size, the verdicts and the contradictions, on measurements
whose answer is known: analyse is pure, so most cases hand it a measurement
directly; a few go through the command with fake instruments."""
import csv
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from fakes import COUNTING_PEERS, POPCNT_ROUTINES, READ_LIMIT, ROUTINES  # noqa: E402
from wbcompare import analyse, answer  # noqa: E402

CONTEXT = fakes.TEMPLATE["context"]
A, B = ROUTINES[-1], COUNTING_PEERS[-1]  # a portable routine and a peer that needs more
PORTABLE = [name for name in ROUTINES if name not in POPCNT_ROUTINES]


def spread(centre, width, count=6):
    return fakes.samples_around(centre, width, count)


def measured(bench, program=None, rounds=1, skips=None):
    """A measurement: `bench` maps name -> {size: [samples]} (the same
    samples in every round), `program` maps name -> rate per round."""
    runs = []
    for index in range(rounds):
        benchmarks = []
        for name, by_size in bench.items():
            for size, samples in by_size.items():
                label = name if size == 16384 else f"{name}/{size}"
                benchmarks += [{"name": label, "run_name": label, "run_type": "iteration",
                                "bytes_per_second": rate * fakes.MIB} for rate in samples]
        for name, message in (skips or {}).items():
            benchmarks.append({"name": name, "run_name": name, "run_type": "iteration", "error_occurred": True,
                               "error_message": message})
        report = {"banner": "weighbits v1.00 (64bit)", "compiler": "GCC 12.2.0",
                  "rates": {name: rates[index] for name, rates in (program or {}).items()}}
        runs.append({"program": report, "bench": [{"kind": "16k", "round": index, "benchmarks": benchmarks,
                                                   "context": CONTEXT}]})
    return {"rounds": runs, "cleared_env": [], "stderr": []}


def analysed(bench, program=None, rounds=1, skips=None):
    return analyse.analyse(measured(bench, program, rounds, skips), rounds=rounds, date="2026-12-22T12:00:00+00:00",
                           cpu={"model_name": "test CPU"})


def row_at(result, size):
    return next(row for row in result["answer"] if row["size"] == size)


class AnswerTest(unittest.TestCase):
    def test_known_answers(self):
        cases = [
            # name, bench samples, winner, runner-up, lead, beyond noise
            ("a clear winner", {B: {16384: spread(200, 0.01)}, A: {16384: spread(100, 0.01)}}, B, A, 2.0, True),
            ("medians differ, intervals overlap", {B: {16384: spread(100, 0.10)}, A: {16384: spread(98, 0.10)}},
             B, A, 100 / 98, False),
            ("a tie within noise", {B: {16384: spread(100, 0.02)}, A: {16384: spread(100, 0.02)[::-1]}},
             None, None, 1.0, False),
            ("too few samples for an interval", {B: {16384: [200, 201, 199]}, A: {16384: [100, 101, 99]}},
             B, A, 2.0, False),
        ]
        for name, bench, winner, runner_up, lead, beyond in cases:
            with self.subTest(name):
                row = row_at(analysed(bench), 16384)
                if winner:
                    self.assertEqual((row["winner"], row["runner_up"]), (winner, runner_up))
                self.assertAlmostEqual(row["lead"], lead)
                self.assertIs(row["beyond_noise"], beyond)

    def test_the_read_limit_is_never_the_winner(self):
        row = row_at(analysed({READ_LIMIT: {16384: spread(900, 0.01)}, A: {16384: spread(100, 0.01)}}), 16384)
        self.assertEqual(row["winner"], A)
        self.assertIsNone(row["runner_up"])

    def test_winner_changes_with_size(self):
        bench = {A: {64: spread(300, 0.01), 256: spread(300, 0.01), 1024: spread(300, 0.01), 4096: spread(300, 0.01)},
                 B: {64: spread(100, 0.01), 256: spread(250, 0.01), 1024: spread(600, 0.01), 4096: spread(900, 0.01)}}
        result = analysed(bench)
        self.assertEqual([row["winner"] for row in result["answer"]], [A, A, B, B])
        self.assertEqual([row["fastest_portable"] for row in result["answer"]], [A] * 4)
        self.assertEqual(result["answer_summary"],
                         f"answer: use {B} from 1 KiB on; below that, {A} from 64 B to 256 B; without a CPU check: "
                         f"{A} at every size measured (64 B..4 KiB)")
        crossing = next(c for c in result["crossovers"] if c["peer"] == B)
        self.assertEqual(crossing["text"], "beats it from a size between 256 B and 1 KiB on")

    def test_fastest_routine_and_portable_entry(self):
        popcnt_routine = POPCNT_ROUTINES[-1]
        bench = {B: {16384: spread(500, 0.01)}, popcnt_routine: {16384: spread(300, 0.01)},
                 A: {16384: spread(100, 0.01)}}
        row = row_at(analysed(bench), 16384)
        self.assertEqual((row["winner"], row["fastest_routine"], row["fastest_portable"]), (B, popcnt_routine, A))

    def test_summary_names_unsure_leads(self):
        bench = {A: {64: spread(100, 0.10), 128: spread(100, 0.01)}, B: {64: spread(99, 0.10), 128: spread(50, 0.01)}}
        self.assertTrue(analysed(bench)["answer_summary"].endswith("(the lead is not beyond noise at 64 B)"))

    def test_contradictions_are_named(self):
        bench = {READ_LIMIT: {16777216: spread(100, 0.01), 64: spread(500, 0.01)},
                 B: {16777216: spread(120, 0.01), 64: spread(200, 0.01)}, A: {16777216: spread(90, 0.01)}}
        self.assertEqual(analysed(bench)["contradictions"],
                         [{"name": B, "size": 16777216, "median": 120, "read_limit": 100, "reference": READ_LIMIT}])


def fig(samples):
    return analyse.figure([samples])


class VerdictTest(unittest.TestCase):
    def test_rule(self):
        tight, wide = fig(spread(100, 0.01)), fig(spread(100, 0.2))
        cases = [
            ("within the bounds", [105, 108, 104], tight, "ok", ""),
            ("every round above, tight interval", [130, 131, 129], tight, "disagrees", ""),
            ("every round below, tight interval", [80, 82, 79], tight, "disagrees", ""),
            ("a single round outside", [130], tight, "disagrees", ""),
            ("wide interval", [130, 131, 129], wide, "unsteady", "reaches ±20.0% of its median"),
            ("too few samples", [130], fig([100, 100, 100]), "unsteady", "too few for a 95% interval"),
            ("rounds within and outside the bounds", [105, 115, 116], tight, "unsteady", "both sides"),
            ("rounds above and below", [80, 130, 131], tight, "unsteady", "both sides"),
            ("a clock jump's 0 M/s", [0, 0, 0], tight, "disagrees", ""),
        ]
        for name, program, bench, word, why in cases:
            with self.subTest(name):
                ratio, got, reason = analyse.verdict(fig(program), bench)
                self.assertEqual(got, word)
                self.assertIn(why, reason)
        self.assertEqual(analyse.verdict(None, tight)[1], "not compared")

    def test_exit_status_and_line(self):
        bench = {name: {16384: spread(100, 0.01)} for name in ROUTINES}
        cases = [
            ("agree", {}, 0, "verdict: 16 ok"),
            ("one disagrees", {A: 1.3}, 1, f"verdict: 1 disagree, 15 ok: {A} disagree"),
        ]
        for name, scale, status, line in cases:
            with self.subTest(name):
                program = {routine: [100 * scale.get(routine, 1.0)] * 3 for routine in ROUTINES}
                verdict = analysed(bench, program, rounds=3)["verdict"]
                self.assertEqual((verdict["exit_status"], verdict["line"]), (status, line))

    def test_skipped_routines_are_explained(self):
        bench = {name: {16384: spread(100, 0.01)} for name in ROUTINES if name not in POPCNT_ROUTINES}
        program = {name: [100] for name in ROUTINES if name not in POPCNT_ROUTINES}
        skips = {name: "skipped: this CPU lacks POPCNT" for name in POPCNT_ROUTINES}
        verdict = analysed(bench, program, skips=skips)["verdict"]
        self.assertEqual(verdict["exit_status"], 0)
        self.assertEqual(verdict["line"], "verdict: 13 ok, 3 not compared "
                                          "(not run: Google Benchmark skipped: this CPU lacks POPCNT)")
        self.assertIsNone(verdict["nothing_compared_why"])


class CommandTest(unittest.TestCase):
    """The answer through the command: every swept size and every --size gets
    a row, and each row's winner has the highest median in its own CSV."""

    def test_sizes_between_swept_ones(self):
        rates = {name: {"*": [spread(rate, 0.02)]} for name, rate in
                 ((name, 100 + 10 * index) for index, name in enumerate(fakes.NAMES))}
        rates[A] = {"3000": [spread(5000, 0.01)], "*": [spread(10, 0.01)]}
        build = fakes.FakeBuild(self, rates=rates)
        csv_path = os.path.join(build.root, "answer.csv")
        proc, result = build.run_json("--rounds", "1", "--sweep", "--size", "100", "--size", "3000", "--csv", csv_path,
                                      "--quiet")
        self.assertEqual(proc.stderr, "")
        sizes = sorted(set(fakes.SWEEP_SIZES) | {100, 3000})
        self.assertEqual([row["size"] for row in result["answer"]], sizes)
        self.assertEqual(row_at(result, 3000)["winner"], A)
        with open(csv_path, encoding="utf-8") as file:
            rows = list(csv.DictReader(file))
        counting = {e["name"] for e in fakes.ENTRIES if e["counts"]}
        for answer_row in result["answer"]:
            at_size = [r for r in rows if r["instrument"] == "google-benchmark" and int(r["size"]) == answer_row["size"]
                       and r["name"] in counting]
            self.assertEqual(max(at_size, key=lambda r: float(r["median_mib_s"]))["name"], answer_row["winner"])
        self.assertIn("3000 B", proc.stdout)
        self.assertIn(result["answer_summary"], proc.stdout)
        self.assertLess(proc.stdout.index(result["answer_summary"]), proc.stdout.index("verdict: "))
        for key in ("size", "winner", "runner_up", "lead", "beyond_noise"):
            self.assertIn(key, result["answer"][0])
        self.assertIsInstance(result["answer"][0]["beyond_noise"], bool)

    def test_a_single_round(self):
        build = fakes.FakeBuild(self)
        proc, result = build.run_json("--rounds", "1", "--quiet")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        routine = next(r for r in result["routines"] if r["name"] == A)
        self.assertIsNone(routine["program"]["ci95_mib_s"])
        self.assertEqual(routine["program"]["samples"], 1)
        self.assertIsNotNone(routine["bench"]["ci95_mib_s"])
        self.assertIn(f"{answer.size_label(16384)}", proc.stdout)


if __name__ == "__main__":
    unittest.main()
