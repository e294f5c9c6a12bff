"""Rates that moved between rounds: the rule that names each case's cause
(the host, placement, or neither), at most one line per cause in the text
and the Markdown however many entries and sizes moved, every case in the
JSON, and figures printed with digits enough to show the rule."""
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from fakes import NAMES, ROUTINES, SWEEP_SIZES  # noqa: E402
from test_analyse import analysed, spread  # noqa: E402
from wbcompare import report, report_text  # noqa: E402
from wbcompare.words import size_label  # noqa: E402

R = ROUTINES[0]  # mpopcnt_array<MPopcnt_Base>, which moved alone within its placement range
LARGE = [size for size in SWEEP_SIZES if size >= 4 * 2**20]
CLOCKS = [3000, 3020]  # the core clock agreed within 2%


def rounds(rate, by=0.0):
    """Two rounds' samples, the second `by` above the first."""
    return [spread(rate, 0.005), spread(rate * (1 + by), 0.005)]


def sweep(moves, placement=None):
    """Every entry at every swept size, still but for `moves`: {(name, size): by}.
    `placement` gives R's own code and its copies these 16 KiB medians, its
    own code first; the copies move with it, in the same batches."""
    bench = {name: {size: rounds(100 + index, moves.get((name, size), 0.0)) for size in SWEEP_SIZES}
             for index, name in enumerate(NAMES)}
    for copy, rate in enumerate(placement or []):
        name = f"{R}@placement{copy}" if copy else R
        bench.setdefault(name, {})[16384] = rounds(rate, moves.get((R, 16384), 0.0))
    return analysed(bench, rounds=2, clocks=CLOCKS)


def moved_lines(text):
    return [line for line in fakes.unwrapped(text).splitlines() if "rates moved" in line]


class CauseTest(unittest.TestCase):
    def test_the_rule_that_names_each_cause(self):
        memory = {(name, size): 0.11 + 0.05 * index for index, name in enumerate(NAMES) for size in LARGE}
        cases = [
            # what, moves, R's placement medians, the causes found
            ("every entry at the large sizes: the host", memory, None, {"host"}),
            ("R alone by 12% within its 16% range: placement", {(R, 64): 0.12, (R, 16384): 0.12}, [500, 431, 480],
             {"placement"}),
            ("R alone by 20%, beyond its 16% range", {(R, 64): 0.20}, [500, 431, 480], {"alone"}),
            ("R alone without placements", {(R, 64): 0.12}, None, {"alone"}),
            ("two of 25 at one size: not many", {(R, 64): 0.12, (NAMES[-2], 64): 0.3}, None, {"alone"}),
            ("a move of 9% is none", {(R, 64): 0.09}, [500, 431], set()),
        ]
        for what, moves, placement, causes in cases:
            with self.subTest(what):
                found = sweep(moves, placement)["rates_moved"]
                self.assertEqual({(case["name"], case["size"]) for case in found}, set(moves) if causes else set())
                self.assertEqual({case["cause"] for case in found}, causes)

    def test_a_host_case_counts_the_entries_that_moved_with_it(self):
        half = (len(NAMES) + 1) // 2
        moves = {(name, 16777216): 0.5 for name in NAMES[:half]}  # half of the entries or more
        found = sweep(moves)["rates_moved"]
        self.assertEqual({(case["cause"], case["moved_at_size"], case["entries_at_size"]) for case in found},
                         {("host", half, len(NAMES))})
        self.assertEqual({case["cause"] for case in sweep(dict(list(moves.items())[1:]))["rates_moved"]},
                         {"alone"})


class LinesTest(unittest.TestCase):
    def test_a_sweep_where_everything_moved_prints_a_line_per_cause(self):
        moves = {(name, size): 0.11 + 0.03 * index for index, name in enumerate(NAMES) for size in LARGE}
        moves.update({(R, size): 0.12 for size in SWEEP_SIZES if size <= 2**20})  # within its range
        moves.update({(name, size): 0.15 for name in NAMES[-4:] for size in SWEEP_SIZES[:3]})  # a few, alone
        result = sweep(moves, [500, 431, 470])
        self.assertEqual(len(result["rates_moved"]), len(moves))  # the JSON keeps every case
        text, markdown = report_text.text_report(result), report_text.markdown_report(result)
        for what, lines in (("text", moved_lines(text)), ("markdown", moved_lines(markdown))):
            with self.subTest(what):
                self.assertEqual([line.lstrip("- ").split(" (")[0] for line in lines],
                                 ["rates moved with the host", "rates moved with placement", "rates moved alone"])
        host, placement, alone = moved_lines(text)
        self.assertIn(f"4 MiB..16 MiB: {len(NAMES)} of {len(NAMES)} entries moved 11–74% between rounds", host)
        self.assertIn("(--size 4194304 --size 16777216 --rounds 7)", host)
        self.assertIn(f"{R} at {sum(size <= 2**20 for size in SWEEP_SIZES)} sizes from "
                      f"{size_label(SWEEP_SIZES[0])} to 1 MiB by 12%, its range 16% wide", placement)
        self.assertIn("and 1 other entry", alone)
        self.assertTrue(alone.endswith("each round's rates are in the JSON, under measurements[].rounds_mib_s"))

    def test_digits_show_the_rule(self):
        cases = [  # value, bound, least decimals, text
            (0.02006, 0.02, 1, "2.01"), (0.069, 0.02, 1, "6.9"), (0.1004, 0.10, 0, "10.04"), (0.77, 0.10, 0, "77"),
            (0.10000001, 0.10, 0, "10.0000"),
        ]
        for value, bound, least, text in cases:
            with self.subTest(value=value):
                self.assertEqual(report.beyond_text(value, bound, least), text)
        clock = {"mhz_min": 3000.0, "mhz_max": 3060.18, "agreed": True, "agreed_per_round": [True, True],
                 "moved": {"low_round": 1, "high_round": 2, "by": 0.02006}}
        self.assertIn("it moved by 2.01% between round 1 and round 2, more than 2%", report.clock_text(clock))


if __name__ == "__main__":
    unittest.main()
