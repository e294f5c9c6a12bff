"""The charts through plot.render on results whose answer is known: every
chart as PNG and SVG, the SVG's text kept as text and naming the machine and
the winners, and what the marks cannot show (a contradiction, a missing core
clock, the caches) said in words. One case goes through the command."""
import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from unittest import mock

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from fakes import COUNTING_PEERS, POPCNT_ROUTINES, READ_LIMIT, ROUTINES  # noqa: E402
from test_analyse import CONTEXT, HARLEY_SEAL_512, VPOPCNT, measured, spread  # noqa: E402
from wbcompare import analyse, chart, chart_cycles, chart_sweep, cores, layout, plot, words  # noqa: E402
from wbcompare.words import size_label  # noqa: E402

PYPLOT = plot.load_pyplot()
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
SVG_TEXT_TAG = "{http://www.w3.org/2000/svg}text"
STEMS = ("weighbits-16kib", "weighbits-sweep", "weighbits-cycles")
CPU = {"model_name": "Test CPU 9000", "vendor": "AuthenticAMD", "family": 25, "model": 1}  # a Zen 3
COMPILER = "GCC 12.2.0"  # what test_analyse's report names

X = next(name for name in POPCNT_ROUTINES if layout.split_routine(name))  # a routine with a kernel
A = next(name for name in ROUTINES if name not in POPCNT_ROUTINES)  # a portable one
HARLEY_SEAL = next(e["name"] for e in fakes.ENTRIES if "Harley-Seal" in e["title"])
B = next(name for name in reversed(COUNTING_PEERS) if name != HARLEY_SEAL)
SIZES = (64, 1024, 16384, 262144)


def sweep(rates, width=0.01):
    """name -> {size: rate}: six samples per size around each rate."""
    return {name: {size: spread(rate, width) for size, rate in by_size.items()} for name, by_size in rates.items()}


# X wins at 64 B, B from 1 KiB on; the read limit above all.
RATES = {X: dict.fromkeys(SIZES, 300), A: dict.fromkeys(SIZES, 80), B: {64: 100, 1024: 500, 16384: 600, 262144: 550},
         HARLEY_SEAL: {**dict.fromkeys(SIZES, 450), 64: 50}, READ_LIMIT: dict.fromkeys(SIZES, 900)}


def result_of(rates=RATES, context=None, cpu=CPU, jitter=0.0, **kwargs):
    data = measured(sweep(rates), {X: [300], A: [80]}, context=context or CONTEXT, jitter=jitter, **kwargs)
    result = analyse.analyse(data, date="2026-12-22T12:00:00+00:00", cpu=cpu)
    result["compiler"] = COMPILER
    return result


def svg_texts(data):
    """The text of every <text> element, one per line of a label."""
    return ["".join(element.itertext()) for element in ElementTree.fromstring(data).iter(SVG_TEXT_TAG)]


class ChartCase(unittest.TestCase):
    def setUp(self):
        if PYPLOT is None:
            if os.environ.get("WEIGHBITS_CHARTS") == "required":
                self.fail(f"{sys.executable} cannot import matplotlib, which this build found")
            self.skipTest(f"matplotlib is missing for {sys.executable} (python3-matplotlib): no charts to test")

    def render(self, result):
        return plot.render(PYPLOT, result)

    def texts(self, files, stem):
        return "\n".join(svg_texts(files[f"{stem}.svg"]))


class PlotTest(ChartCase):
    def test_every_chart_in_both_formats(self):
        single = result_of({name: {16384: by_size[16384]} for name, by_size in RATES.items()})
        for name, result, stems in (("a sweep", result_of(), STEMS), ("16 KiB only", single, STEMS[::2])):
            with self.subTest(name):
                files = self.render(result)
                self.assertEqual(sorted(files), sorted(f"{stem}.{ext}" for stem in stems for ext in ("png", "svg")))
                self.assertTrue(any("cycles" in file for file in files))
                for stem in stems:
                    self.assertTrue(files[f"{stem}.png"].startswith(PNG_MAGIC), stem)
                    self.assertGreater(len(svg_texts(files[f"{stem}.svg"])), 10, stem)

    def test_svg_text_names_the_machine_and_the_winners(self):
        result = result_of()
        self.assertEqual([row["winner"] for row in result["answer"]], [X, B, B, B])
        files = self.render(result)
        for stem in STEMS:
            text = self.texts(files, stem)
            self.assertIn("Test CPU 9000", text, stem)
            self.assertIn(COMPILER, text, stem)
            self.assertIn("2026-12-22", text, stem)
        sweep_text = self.texts(files, "weighbits-sweep")
        self.assertIn(words.answer_line(result).split(";")[0], sweep_text)  # the answer in words, names whole
        joined = "".join(svg_texts(files["weighbits-sweep.svg"]))  # a cell's name may wrap over two lines
        self.assertIn(layout.short_name(X), joined)  # the strip's cell at 64 B
        self.assertIn(f"{B}\n", self.texts(files, "weighbits-16kib") + "\n")  # a row of its own at 16 KiB
        self.assertNotIn("Contradiction", sweep_text)

    def test_contradictions_are_named(self):
        cases = [  # rates, the size named, charts that must name it
            ({B: {**RATES[B], 64: 1200}}, "64 B", ["weighbits-sweep"]),
            ({X: {**RATES[X], 16384: 1500}}, "16 KiB", ["weighbits-sweep", "weighbits-16kib"]),
        ]
        for changed, size, stems in cases:
            with self.subTest(size):
                result = result_of({**RATES, **changed})
                name = next(iter(changed))
                self.assertEqual([(c["name"], c["size"]) for c in result["contradictions"]],
                                 [(name, next(s for s in SIZES if size_label(s) == size))])
                files = self.render(result)
                for stem in stems:
                    text = self.texts(files, stem).replace("\n", " ")
                    self.assertIn("Contradiction", text, stem)
                    self.assertIn(f"{name} at {size}", text, stem)

    def test_a_tie_with_the_read_limit_is_no_contradiction(self):
        # 905 against 900, in batches that move apart by 2%: their ratio's interval reaches 1.
        tie = result_of({**RATES, X: {**RATES[X], 16384: 905}}, jitter=0.02)
        self.assertEqual([(c["name"], c["within_noise"]) for c in tie["contradictions"]], [(X, True)])
        files = self.render(tie)
        for stem in ("weighbits-sweep", "weighbits-16kib"):
            with self.subTest(stem):
                text = self.texts(files, stem).replace("\n", " ")
                self.assertNotIn("Contradiction", text)
                self.assertIn(f"A tie with the read limit, within noise: {X} at 16 KiB", text)
                self.assertNotIn("above the read limit: a contradiction", text)  # no red ring in the legend

    def test_every_chart_names_the_skipped_peers(self):
        skipped = {B: "skipped: this CPU or OS lacks AVX2"}
        data = measured(sweep({name: by_size for name, by_size in RATES.items() if name != B}), {X: [300], A: [80]},
                        skips=skipped)
        result = analyse.analyse(data, date="2026-12-22T12:00:00+00:00", cpu=CPU)
        files = self.render(result)
        for stem in STEMS:
            with self.subTest(stem):
                self.assertIn(f"not shown, skipped on this CPU: {B}", self.texts(files, stem).replace("\n", " "))

    def test_the_titles_cover_no_column_heading_at_any_length_of_the_skipped_line(self):
        from wbcompare import chart_16k
        others = [name for name in COUNTING_PEERS if name not in RATES]
        # (the case, the entries skipped)
        rows = [("one skipped", others[:1]), ("three", others[:3]), ("every other peer", others),
                ("every other peer and the routines without rates", others + [n for n in ROUTINES if n not in RATES])]
        for what, names in rows:
            with self.subTest(what):
                skips = dict.fromkeys(names, "skipped: this CPU or OS lacks AVX2")
                data = measured(sweep(RATES), {X: [300], A: [80]}, skips=skips)
                result = analyse.analyse(data, date="2026-12-22T12:00:00+00:00", cpu=CPU)
                seen = []
                for module in (chart_16k, chart_cycles):
                    with mock.patch.object(module, "encode", side_effect=lambda _, fig, stem: seen.append(fig)):
                        getattr(module, module.__name__.rsplit(".", 1)[1])(PYPLOT, result)
                for fig in seen:
                    fig.canvas.draw()
                    renderer = fig.canvas.get_renderer()
                    ax = fig.axes[0]
                    self.assertIn("not shown, skipped on this CPU", ax.get_title())
                    heading = [text for text in ax.texts if text.get_position()[1] == 1.0]
                    self.assertTrue(heading)
                    box = ax.title.get_window_extent(renderer)
                    for text in heading:
                        self.assertFalse(box.overlaps(text.get_window_extent(renderer)), text.get_text())
                    self.assertLessEqual(box.x1, fig.bbox.x1 * 1.01)  # wrapped, not past the figure
                    PYPLOT.close(fig)

    def test_cycles_floor_and_clock(self):
        files = self.render(result_of())
        text = self.texts(files, "weighbits-cycles")
        self.assertIn(f"{HARLEY_SEAL}'s floor on Zen 3: 0.3242, 83 vector instructions per 64 words on four 256-bit "
                      "vector pipes", text)
        self.assertIn("2906.1 MHz", text)
        no_clock = {key: value for key, value in CONTEXT.items() if key != "core_clock_mhz"}
        text = self.texts(self.render(result_of(context=no_clock)), "weighbits-cycles").replace("\n", " ")
        self.assertIn("the core clock is unknown", text)
        self.assertNotIn("floor on", text)

    def test_routines_whose_verdict_is_not_ok_are_marked_at_16_kib(self):
        data = measured(sweep(RATES), {X: [600], A: [80]})  # weighbits twice Google Benchmark's X
        result = analyse.analyse(data, date="2026-12-22T12:00:00+00:00", cpu=CPU)
        self.assertEqual(next(r["verdict"] for r in result["routines"] if r["name"] == X), "disagrees")
        text = self.texts(self.render(result), "weighbits-16kib")
        self.assertIn(f"{X} (disagrees)", text)
        self.assertIn(f"{A}\n", text + "\n")  # ok: its name alone
        self.assertIn("In red, a routine whose verdict is not ok", text.replace("\n", " "))
        self.assertNotIn("In red", self.texts(self.render(result_of()), "weighbits-16kib"))

    def test_cycles_at_the_short_sizes_the_run_measured(self):
        # 1 KiB and 64 B beside 16 KiB, each in its column and the legend; a run at 16 KiB alone has neither.
        files = self.render(result_of())
        text = self.texts(files, "weighbits-cycles").replace("\n", " ")
        self.assertIn("Core clock cycles per 64-bit word at 16 KiB, 1 KiB and 64 B", text)
        for size in ("16 KiB", "1 KiB", "64 B"):
            self.assertIn(f"at {size}", text)
        clock = float(CONTEXT["core_clock_mhz"]) * 1e6
        for size, rate in ((1024, RATES[B][1024]), (64, RATES[B][64])):
            self.assertIn(f"{clock * 8 / (rate * 2**20):.2f}", text.split(), size)
        self.assertIn("the same at 64 B: a call's fixed cost over fewer words", text)
        single = result_of({name: {16384: by_size[16384]} for name, by_size in RATES.items()})
        text = self.texts(self.render(single), "weighbits-cycles").replace("\n", " ")
        self.assertIn("Core clock cycles per 64-bit word at 16 KiB, Google Benchmark", text)
        self.assertNotIn("the same at", text)

    def test_a_sweep_of_too_few_batches_for_intervals_says_so(self):
        for batches, says in ((4, "no bands: fewer than 8 batches at every size"),
                              (8, "band: the 95% interval of the median")):
            with self.subTest(batches=batches):
                text = self.texts(self.render(result_of(batches=batches)), "weighbits-sweep").replace("\n", " ")
                self.assertIn(says, text)

    def test_size_labels_too_close_for_their_width_take_another_row(self):
        sweep_sizes = [8, 16, 32, 64, 100, 128, 256, 512, 1024, 4096, 16384]
        cases = [  # sizes, points per octave, the row of each label
            (sweep_sizes, 30, [0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0]),  # the chart's width: 100 B between 64 B and 128 B
            (sweep_sizes, 100, [0] * len(sweep_sizes)),  # a wide chart has room on one row
            ([64, 65, 66, 4096], 24, [0, 1, 2, 0]),  # each as many rows as it needs, then back to the first
        ]
        for sizes, points, rows in cases:
            with self.subTest(sizes=sizes, points=points):
                texts = [size_label(size) for size in sizes]
                self.assertEqual(chart_sweep.label_rows(sizes, texts, points), rows)

    def test_cycles_run_from_low_to_high(self):
        figures = {}
        real_encode = chart_cycles.encode

        def keep(pyplot, fig, stem):
            figures[stem] = fig.axes[0].get_xlim()
            return real_encode(pyplot, fig, stem)

        with mock.patch.object(chart_cycles, "encode", side_effect=keep):
            files = plot.render(PYPLOT, result_of())
        low, high = figures["weighbits-cycles"]
        self.assertLess(low, high)
        self.assertIn("fewer, to the left, is faster", self.texts(files, "weighbits-cycles"))

    def test_log_axis_leaves_the_threes_unlabelled_over_many_decades(self):
        for low, high, threes in ((300, 600000, False), (300, 30000, True)):
            with self.subTest(low=low, high=high):
                fig, ax = PYPLOT.subplots()
                ax.set_xscale("log")
                chart.log_ticks(PYPLOT, ax.xaxis)
                ax.set_xlim(low, high)
                fig.canvas.draw()
                labels = {label.get_text() for label in ax.get_xticklabels()}
                PYPLOT.close(fig)
                self.assertIn(chart.number_text(2000), labels)
                self.assertEqual(chart.number_text(3000) in labels, threes)

    def test_cache_sizes_from_the_context(self):
        text = self.texts(self.render(result_of()), "weighbits-sweep").replace("\n", " ")
        self.assertIn("L1d 32 KiB", text)
        self.assertIn("Outside the sizes measured: L2 512 KiB, L3 32 MiB, shared by 15 CPUs.", text)
        without = {key: value for key, value in CONTEXT.items() if key != "caches"}
        text = self.texts(self.render(result_of(context=without)), "weighbits-sweep")
        self.assertNotIn("L1d", text)


class FloorTest(ChartCase):
    """The cycles chart draws only the floors it can derive for this core, each naming the core."""

    def test_floors_per_core(self):
        zen5 = {**CPU, "family": 26, "model": 2}
        rates = {**RATES, VPOPCNT: dict.fromkeys(SIZES, 3000), HARLEY_SEAL_512: dict.fromkeys(SIZES, 2000)}
        cases = [  # what, CPU, context, what the chart says
            ("Zen 3", CPU, CONTEXT, ["the loads' floor on Zen 3, two 32-byte loads per cycle: 0.125",
                                     f"{HARLEY_SEAL}'s floor on Zen 3: 0.3242"]),
            ("Zen 5", zen5, fakes.AVX512_CONTEXT,
             ["the loads' floor on Zen 5, two 64-byte loads per cycle: 0.0625",
              f"{VPOPCNT}'s floor on Zen 5: 0.0625, 2 vector instructions per 8 words on four 512-bit vector pipes",
              f"{HARLEY_SEAL_512}'s floor on Zen 5: 0.07422, 38 vector instructions per 128 words on four 512-bit",
              f"{HARLEY_SEAL}'s floor on Zen 5: 0.3242"]),
            ("a mobile Zen 5", {**zen5, "model": 0x24}, fakes.AVX512_CONTEXT,
             ["no cycles floor: AuthenticAMD family 26 model 36 is not among the cores whose loads and vector pipes "
              "compare knows"]),
            ("no vendor", {**CPU, "vendor": None}, CONTEXT, ["no cycles floor: family 25 model 1 (vendor unknown)"]),
        ]
        for name, cpu, context, said in cases:
            with self.subTest(name):
                text = self.texts(self.render(result_of(rates, context, cpu)), "weighbits-cycles").replace("\n", " ")
                for phrase in said:
                    self.assertIn(phrase, text)
                self.assertEqual("floor on" in text, name in ("Zen 3", "Zen 5"))

    def test_a_512_bit_instruction_passes_a_256_bit_pipe_twice(self):
        loops = {e["name"]: e.get("loop") for e in fakes.AVX512_ENTRIES}  # as weighbits_bench describes them
        entries = [{"name": name, "cycles_per_word": 1.0, "loop": loops[name]} for name in (VPOPCNT, HARLEY_SEAL_512)]
        floors = cores.floors({"vendor": "AuthenticAMD", "family": 25, "model": 0x61}, entries)  # a Zen 4
        self.assertEqual((floors["core"], floors["loads"]["cycles_per_word"]), ("Zen 4", 0.125))
        self.assertEqual([(f["name"], f["cycles_per_word"]) for f in floors["entries"]],
                         [(VPOPCNT, 0.125), (HARLEY_SEAL_512, 38 * 2 / 4 / 128)])


class CommandTest(ChartCase):
    """bench/compare --sweep --plot DIR writes every chart."""

    def test_plot_directory(self):
        directory = tempfile.mkdtemp(prefix="compare-charts-")
        self.addCleanup(shutil.rmtree, directory)
        rates = fakes.agreeing_rates(spread=0.01)
        rates[B]["64"] = [spread(1.0, 0.01)]  # B loses at 64 B, so that the winner changes with size
        proc = fakes.FakeBuild(self, rates=rates).run("--rounds", "1", "--sweep", "--quiet", "--plot",
                                                      os.path.join(directory, "charts"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        names = sorted(os.listdir(os.path.join(directory, "charts")))
        self.assertEqual(names, sorted(f"{stem}.{ext}" for stem in STEMS for ext in ("png", "svg")))
        with open(os.path.join(directory, "charts", "weighbits-sweep.svg"), "rb") as svg:
            self.assertIn(B, "".join(svg_texts(svg.read())))


if __name__ == "__main__":
    unittest.main()
