"""The text fits its width: off a terminal every line of a run with --sweep,
of --diff and of --summary over the committed results fits 100 columns; on
a terminal, its width, taken as at least 80. Tables too wide shorten their
names, then split into blocks that repeat the name column; the Markdown
keeps every name whole."""
import glob
import io
import os
import sys
import unittest
from unittest import mock

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from test_plot import result_of  # noqa: E402
from wbcompare import layout, report_text, words  # noqa: E402

RESULTS = sorted(glob.glob(os.path.join(fakes.HERE, os.pardir, os.pardir, "docs", "results", "*.json")))
ROUTINE = "mpopcnt_array_4loop<MPopcnt_Mx86>"


def too_wide(text, width):
    return [line for line in text.splitlines() if len(line) > width]


class OffATerminal(unittest.TestCase):
    def test_every_line_fits_100_columns(self):
        self.assertGreaterEqual(len(RESULTS), 2, "the committed results are missing")
        build = fakes.FakeBuild(self)
        markdown = os.path.join(build.root, "sweep.md")
        runs = [("--sweep", build.run("--rounds", "1", "--quiet", "--sweep", "--size", "100", "--size", "3000",
                                      "--markdown", markdown)),
                ("--diff", fakes.run_compare("--diff", *RESULTS[:2])),
                ("--summary", fakes.run_compare("--summary", os.path.dirname(RESULTS[0])))]
        for name, proc in runs:
            with self.subTest(name):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertGreater(len(proc.stdout.splitlines()), 20)
                self.assertEqual(too_wide(proc.stdout, layout.FILE_WIDTH), [])
        sweep = runs[0][1].stdout
        self.assertIn("names shortened: ", sweep)
        self.assertIn(f"\n{layout.short_name(fakes.ROUTINES[0])}  ", sweep)
        with open(markdown, encoding="utf-8") as file:
            text = file.read()
        for name in fakes.NAMES:  # whole in every table of the Markdown
            self.assertIn(f"| {report_text.markdown_escape(name)} |", text)


class Widths(unittest.TestCase):
    def test_a_terminal_gives_its_width_but_never_below_80(self):
        tty = mock.Mock(isatty=lambda: True)
        for columns, width in ((60, 80), (132, 132)):
            with self.subTest(columns=columns), mock.patch("shutil.get_terminal_size",
                                                          return_value=os.terminal_size((columns, 40))):
                self.assertEqual(layout.output_width(tty), width)
        self.assertEqual(layout.output_width(io.StringIO()), layout.FILE_WIDTH)

    def test_the_report_fits_any_width_and_keeps_names_whole_when_they_fit(self):
        result = result_of()
        for width in (80, 100, 132):
            with self.subTest(width=width):
                self.assertEqual(too_wide(report_text.text_report(result, width), width), [])
        wide = report_text.text_report(result, 1000)
        self.assertNotIn("names shortened", wide)
        self.assertEqual(fakes.unwrapped(wide), wide)  # nothing wrapped
        self.assertIn(words.answer_line(result), fakes.unwrapped(report_text.text_report(result, 80)))

    def test_prose_wraps_at_words_with_a_hanging_indent(self):
        line = "answer: use " + "; ".join([f"{ROUTINE} from 16 MiB on"] * 4)
        lines = layout.wrap(line, 80)
        self.assertGreater(len(lines), 1)
        self.assertTrue(all(len(part) <= 80 for part in lines), lines)
        self.assertTrue(all(part.startswith(layout.HANGING_INDENT + "m") or part.startswith("16 MiB")
                            for part in lines[1:]), lines)
        self.assertEqual(" ".join(part.strip() for part in lines), line)  # words whole, a size with its unit


class Tables(unittest.TestCase):
    NAMES = [ROUTINE, "mpopcnt_array_hak", "peer:avx2-harley-seal"]

    def test_shortened_then_split_with_the_name_column_repeated(self):
        headings = ("routine or peer", *(f"{size} KiB" for size in range(10)))
        rows = [(name, *(f"{index:>12}" for index in range(10))) for name in self.NAMES]
        lines = layout.table(headings, rows, 80, self.NAMES)
        self.assertEqual(too_wide("\n".join(lines), 80), [])
        firsts = [line.split("  ")[0] for line in lines]
        blocks = firsts.count("routine or peer")
        self.assertGreater(blocks, 1)
        for name in ("4loop<Mx86>", "hak", "avx2-harley-seal"):  # one block after another, each with the names
            self.assertEqual(firsts.count(name), blocks, lines)
        self.assertEqual(sum(line.count("KiB") for line in lines if line.startswith("routine")), 10)
        self.assertIn("names shortened: 4loop<Mx86> is mpopcnt_array_4loop<MPopcnt_Mx86>, avx2-harley-seal is "
                      "peer:avx2-harley-seal", fakes.unwrapped("\n".join(lines)))

    def test_a_table_that_fits_is_left_alone_and_short_forms_never_collide(self):
        rows = [(name, "1") for name in self.NAMES]
        self.assertEqual(layout.table(("name", "n"), rows, 100, self.NAMES), layout.render(("name", "n"), rows))
        twins = ["mpopcnt_array_2loop<MPopcnt_Mx86>", "other_2loop<Kernel_Mx86>"]
        self.assertEqual(layout.shortened(twins + ["peer:x"]), {"peer:x": "x"})

    def test_the_legend_gives_an_example_when_only_a_routine_without_a_kernel_was_shortened(self):
        self.assertEqual(layout.legend({"mpopcnt_array_hak": "hak"}),
                         "names shortened: hak is mpopcnt_array_hak, and so on (the JSON, CSV and Markdown keep "
                         "them whole)")

    def test_a_name_with_a_mark_is_shortened_and_keeps_its_mark(self):
        rows = [("64 B", "mpopcnt_array_4loop<MPopcnt_Mx86> (equivalent)", "peer:avx2-harley-seal (undecided)", "x" * 40)]
        lines = layout.table(("size", "a", "b", "c"), rows, 80, self.NAMES)
        self.assertIn("4loop<Mx86> (equivalent)  avx2-harley-seal (undecided)", "\n".join(lines))

    def test_marked_names_split_into_blocks_of_whole_names(self):
        # The level table as a 100-column terminal got it: a name with a mark
        # in the first named column, cut into pieces of 8 characters.
        headings = ("size", "baseline", "x86-64-v2", "x86-64-v3", "x86-64-v4", "x86-64-v4+vpopcntdq")
        names = ["mpopcnt_array_4loop<MPopcnt_HakBaseFast>", "mpopcnt_array_4loop<MPopcnt_Mx86>",
                 "peer:avx2-harley-seal", "peer:avx512-harley-seal", "peer:avx512-vpopcnt"]
        rows = [("16 KiB", f"{names[0]} (equivalent)", f"{names[1]} (equivalent)", f"{names[2]} (equivalent)", names[3], names[4])]
        lines = layout.table(headings, rows, 100, names)
        self.assertEqual(too_wide("\n".join(lines), 100), [])
        text = "\n".join(lines)
        for cell in ("4loop<HakBaseFast> (equivalent)", "4loop<Mx86> (equivalent)", "avx2-harley-seal (equivalent)", "avx512-vpopcnt"):
            self.assertIn(cell, text)
        self.assertEqual([line.split("  ")[0] for line in lines].count("16 KiB"), 2, lines)

    def test_a_cell_wider_than_the_width_wraps_inside_its_column(self):
        rows = [("hak", "undecided (its interval 0.873..1.336 reaches across 0.90..1.10, and more words besides)")]
        lines = layout.table(("routine", "verdict"), rows, 60, ["hak"])
        self.assertEqual(too_wide("\n".join(lines), 60), [])
        self.assertEqual(len([line for line in lines if line.startswith("hak")]), 1)
        self.assertGreater(len(lines), 3)


if __name__ == "__main__":
    unittest.main()
