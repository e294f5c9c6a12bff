"""The answer per size, the verdicts and the contradictions, on measurements
whose answer is known: analyse is pure, so most cases hand it a measurement
directly; a few go through the command with fake instruments."""
import csv
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from fakes import COUNTING_PEERS, POPCNT_ROUTINES, READ_LIMIT, ROUTINES  # noqa: E402
from wbcompare import analyse, answer, report  # noqa: E402

CONTEXT = fakes.TEMPLATE["context"]
A, B = ROUTINES[-1], COUNTING_PEERS[-1]  # a portable routine and a peer that needs more
PORTABLE = [name for name in ROUTINES if name not in POPCNT_ROUTINES]


def spread(centre, width, count=6):
    return fakes.samples_around(centre, width, count)


def measured(bench, program=None, rounds=1, skips=None, context=CONTEXT, scales=None, clocks=None,
             real_over_cpu=None):
    """A measurement: `bench` maps name -> {size: [samples]} (the same
    samples in every round, unless `scales` maps a name to a factor per
    round) or name -> {size: [[samples] per round]}, `program` maps name ->
    rate per round; `clocks` are the rounds' core clock readings in MHz, by
    default the context's; `real_over_cpu`, per round, Google Benchmark's
    real time over its CPU time (without it the samples have no times)."""
    runs = []
    for index in range(rounds):
        benchmarks = []
        times = {} if real_over_cpu is None else {"real_time": 1000.0 * real_over_cpu[index], "cpu_time": 1000.0,
                                                  "time_unit": "ns", "iterations": 100}
        for name, by_size in bench.items():
            scale = (scales or {}).get(name, [1.0] * rounds)[index]
            for size, samples in by_size.items():
                label = name if size == 16384 else f"{name}/{size}"
                samples = samples[index] if isinstance(samples[0], list) else samples
                benchmarks += [{"name": label, "run_name": label, "run_type": "iteration",
                                "bytes_per_second": rate * scale * fakes.MIB, **times} for rate in samples]
        for name, message in (skips or {}).items():
            benchmarks.append({"name": name, "run_name": name, "run_type": "iteration", "error_occurred": True,
                               "error_message": message})
        report = {"banner": "weighbits v1.00 (64bit)", "compiler": "GCC 12.2.0",
                  "rates": {name: rates[index] for name, rates in (program or {}).items()}}
        clock = {"core_clock_mhz": str(clocks[index])} if clocks else {}
        runs.append({"program": report, "bench": [{"kind": "16k", "round": index, "benchmarks": benchmarks,
                                                   "context": {**context, **clock}}]})
    return {"rounds": runs, "cleared_env": [], "stderr": []}


def analysed(bench, program=None, rounds=1, skips=None, context=CONTEXT, cpu=None, **changes):
    """The result of `measured`; `changes` are its scales, clocks and real_over_cpu."""
    return analyse.analyse(measured(bench, program, rounds, skips, context, **changes), rounds=rounds,
                           date="2026-12-22T12:00:00+00:00", cpu=cpu or {"model_name": "test CPU"})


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
                         f"answer: use {B} (x86-64-v3) from 1 KiB on; below that, {A} (baseline) from 64 B to 256 B; "
                         f"without a CPU check: {A} (baseline) at every size measured (64 B..4 KiB)")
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

    def test_contradictions_are_named_and_ties_told_apart(self):
        bench = {READ_LIMIT: {16777216: spread(100, 0.01), 65536: spread(500, 0.05), 128: [500] * 3,
                              64: spread(500, 0.01)},
                 B: {16777216: spread(120, 0.01), 65536: spread(510, 0.05), 128: [520] * 3, 64: spread(200, 0.01)},
                 A: {16777216: spread(90, 0.01)}}
        found = analysed(bench)["contradictions"]
        # Above the read limit beyond noise, within noise (a tie), and without the intervals to tell.
        self.assertEqual([(c["name"], c["size"], c["within_noise"]) for c in found],
                         [(B, 128, None), (B, 65536, True), (B, 16777216, False)])
        self.assertEqual(found[-1], {"name": B, "size": 16777216, "median": 120, "read_limit": 100,
                                     "reference": READ_LIMIT, "within_noise": False})


AVX512_NEEDS = json.loads(fakes.AVX512_CONTEXT["weighbits_needs"])
LEVEL_OF = {need["name"]: need["level"] for need in AVX512_NEEDS}
# x86's levels, in the table's order: these are today's, and an x86 result
# names them as it always has.
BASE, V2, V3, V4, V4_VPOPCNTDQ = dict.fromkeys(need["level"] for need in AVX512_NEEDS)


def peer_at(level, shaped):
    """The counting peer at `level` whose loop is written by hand (`shaped`, it has a loop shape) or compiled."""
    return next(e["name"] for e in fakes.AVX512_ENTRIES if e["kind"] == "peer" and e["counts"]
                and LEVEL_OF[e["needs"]] == level and ("loop" in e) == shaped)


AVX512_PEERS = [e["name"] for e in fakes.AVX512_ENTRIES if LEVEL_OF[e["needs"]] in (V4, V4_VPOPCNTDQ)]
VPOPCNT, HARLEY_SEAL_512, STD_POPCOUNT_512 = peer_at(V4_VPOPCNTDQ, True), peer_at(V4, True), peer_at(V4_VPOPCNTDQ, False)
HARLEY_SEAL_256, POPCNT = peer_at(V3, True), POPCNT_ROUTINES[-1]


def picks(row):
    """{level: the entry picked for it} of an answer row."""
    return {level: choice["entry"] for level, choice in row["levels"].items()}


class LevelsTest(unittest.TestCase):
    """The fastest entry at each instruction-set level this CPU reaches."""

    def bench(self):
        # At 16 KiB each level's own entry is the fastest a build for it may use; at 64 B a
        # POPCNT routine beats every vector peer, so every level from x86-64-v2 up uses it.
        rates = {A: (100, 300), POPCNT: (300, 900), HARLEY_SEAL_256: (1000, 200), HARLEY_SEAL_512: (2000, 250),
                 VPOPCNT: (3000, 400), STD_POPCOUNT_512: (1500, 100), READ_LIMIT: (5000, 5000)}
        return {name: {16384: spread(large, 0.01), 64: spread(small, 0.01)} for name, (large, small) in rates.items()}

    def test_fastest_at_each_level(self):
        result = analysed(self.bench(), context=fakes.AVX512_CONTEXT)
        self.assertEqual(picks(row_at(result, 16384)),
                         {"baseline": A, "x86-64-v2": POPCNT, "x86-64-v3": HARLEY_SEAL_256,
                          "x86-64-v4": HARLEY_SEAL_512, "x86-64-v4+vpopcntdq": VPOPCNT})
        self.assertEqual(picks(row_at(result, 64)), {"baseline": A, **dict.fromkeys((V2, V3, V4, V4_VPOPCNTDQ), POPCNT)})
        self.assertTrue(result["answer_summary"].startswith(
            f"answer: use {VPOPCNT} (x86-64-v4+vpopcntdq) from 16 KiB on; below that, {POPCNT} (x86-64-v2) at 64 B; "
            f"without a CPU check: {A} (baseline)"), result["answer_summary"])

    def test_a_cpu_without_avx512_reaches_no_v4(self):
        entries = [{**e, "runs": e["name"] not in AVX512_PEERS} for e in fakes.AVX512_ENTRIES]
        context = {**fakes.AVX512_CONTEXT, "weighbits_entries": json.dumps(entries)}
        bench = {name: by_size for name, by_size in self.bench().items() if name not in AVX512_PEERS}
        skips = dict.fromkeys(AVX512_PEERS, "skipped: this CPU or OS lacks AVX-512 BW")
        for row in analysed(bench, context=context, skips=skips)["answer"]:
            self.assertEqual(list(row["levels"]), ["baseline", "x86-64-v2", "x86-64-v3"])


class PickNoiseTest(unittest.TestCase):
    """Every pick of the answer, overall, without a CPU check and per level,
    has its own test against the next entry it was picked from."""

    def test_each_pick_has_its_own_test(self):
        other = PORTABLE[0]
        cases = [
            # what, bench at 16 KiB, overall beyond noise, baseline pick's (runner-up, beyond noise), summary's end
            ("a clear winner, a baseline tie", {B: spread(200, 0.01), A: spread(100, 0.03), other: spread(99, 0.03)},
             True, (other, False), "(its lead over the next entry without a CPU check is not beyond noise at 16 KiB)"),
            ("a tie at the top, a clear baseline pick", {B: spread(101, 0.03), A: spread(100, 0.03),
                                                         other: spread(50, 0.01)},
             False, (other, True), f"without a CPU check: {A} (baseline) at 16 KiB"),
            ("a lone baseline entry", {B: spread(200, 0.01), A: spread(100, 0.01)}, True, (None, None),
             f"without a CPU check: {A} (baseline) at 16 KiB"),
            ("too few samples for the baseline pick", {B: spread(200, 0.01), A: [100] * 3, other: [90] * 3}, False,
             (other, None), "(its lead over the next entry without a CPU check is not beyond noise at 16 KiB)"),
        ]
        for what, bench, overall, (runner_up, beyond), end in cases:
            with self.subTest(what):
                result = analysed({name: {16384: samples} for name, samples in bench.items()})
                row = row_at(result, 16384)
                self.assertIs(row["beyond_noise"], overall)
                baseline = row["levels"]["baseline"]
                self.assertEqual((baseline["entry"], baseline["runner_up"], baseline["beyond_noise"]),
                                 (A, runner_up, beyond))
                self.assertEqual(baseline["lead"] is None, runner_up is None)
                self.assertTrue(result["answer_summary"].endswith(end), result["answer_summary"])
                self.assertEqual("(the lead is not beyond noise at 16 KiB)" in result["answer_summary"], not overall)

    def test_each_level_tests_its_own_runner_up(self):
        bench = {A: {16384: spread(100, 0.01)}, POPCNT_ROUTINES[0]: {16384: spread(300, 0.03)},
                 POPCNT: {16384: spread(302, 0.03)}, HARLEY_SEAL_256: {16384: spread(1000, 0.01)},
                 READ_LIMIT: {16384: spread(5000, 0.01)}}
        levels = row_at(analysed(bench), 16384)["levels"]
        self.assertEqual({level: (c["entry"], c["runner_up"], c["beyond_noise"]) for level, c in levels.items()},
                         {"baseline": (A, None, None), "x86-64-v2": (POPCNT, POPCNT_ROUTINES[0], False),
                          "x86-64-v3": (HARLEY_SEAL_256, POPCNT, True)})
        self.assertAlmostEqual(levels["x86-64-v3"]["lead"], 1000 / 302, places=2)

    def test_a_filter_that_selects_one_entry_says_so(self):
        result = analyse.analyse(measured({A: {16384: spread(100, 0.01)}}), rounds=1, date="2026-12-22T12:00:00Z",
                                 cpu={}, filter_regex="array_hak$", selected_names=[A])
        self.assertEqual(result["answer_summary"], "answer: the --filter array_hak$ selected only one entry that "
                         f"counts bits, so nothing is ranked: {A} (baseline) at 16 KiB")


ARM_CONTEXT = {**CONTEXT, **json.loads(fakes.fixture("context-aarch64.json"))["context"]}
ARM_ENTRIES = json.loads(ARM_CONTEXT["weighbits_entries"])
ARM_NEEDS = json.loads(ARM_CONTEXT["weighbits_needs"])


def levels_below(needs):
    """{level: the levels a build for it may use}, from a table of needs."""
    builds_on = {need["level"]: need["builds_on"] for need in needs if need["level"]}
    below = {}
    for level in builds_on:
        chain = [level]
        while builds_on[chain[-1]] is not None:
            chain.append(builds_on[chain[-1]])
        below[level] = set(chain)
    return below


def with_needs(context, needs, entries=()):
    """`context` with its table of needs replaced and `entries` added to its list."""
    return {**context, "weighbits_needs": json.dumps(needs),
            "weighbits_entries": json.dumps(json.loads(context["weighbits_entries"]) + list(entries))}


class LevelsFromTheNeedsTable(unittest.TestCase):
    """The levels, their order and what each builds on come from the bench's
    table of needs: an AArch64 build's are its own, a need no level of the
    architecture holds (x86's POPCNT there) puts its entries at none, and a
    need the table gains brings its level with no edit to compare."""

    def test_levels_of_an_aarch64_build(self):
        level = {need["name"]: need["level"] for need in ARM_NEEDS}
        below = levels_below(ARM_NEEDS)
        base = level[fakes.BASELINE_NEED]
        # Each entry faster than the one before; every entry above the baseline faster than any at it.
        rate = {e["name"]: (100 if level[e["needs"]] == base else 1000) + 20 * index
                for index, e in enumerate(ARM_ENTRIES) if level[e["needs"]]}
        bench = {name: {16384: spread(centre, 0.01)} for name, centre in rate.items()}
        result = analysed(bench, context=ARM_CONTEXT)
        levels = {e["name"]: e["level"] for e in result["routines"] + result["peers"]}
        self.assertEqual({e["name"]: level[e["needs"]] for e in ARM_ENTRIES}, levels)
        self.assertIn(None, levels.values())
        reached = list(dict.fromkeys(lv for lv in level.values() if lv and any(
            e["runs"] and level[e["needs"]] == lv for e in ARM_ENTRIES)))
        self.assertGreater(len(reached), 1)
        row = row_at(result, 16384)
        self.assertEqual(list(row["levels"]), reached)  # the table's order
        for at, choice in row["levels"].items():  # a build for a level may use its own and those below it alone
            allowed = [e["name"] for e in ARM_ENTRIES if e["name"] in rate and e["counts"] and levels[e["name"]]
                       in below[at]]
            self.assertEqual(choice["entry"], max(allowed, key=rate.get), at)
        fastest = max((e["name"] for e in ARM_ENTRIES if e["name"] in rate and e["counts"]), key=rate.get)
        self.assertTrue(result["answer_summary"].startswith(
            f"answer: use {fastest} ({levels[fastest]}) at 16 KiB; without a CPU check: "), result["answer_summary"])

    def test_a_new_need_on_a_branch_of_its_own(self):
        # An invented need whose level builds on the baseline beside the
        # others: a build for any other level may use the baseline's entries,
        # never the invented one's.
        base = next(need["level"] for need in ARM_NEEDS if need["name"] == fakes.BASELINE_NEED)
        branch = {"name": "invented-need", "level": "invented-level", "builds_on": base, "skip": "skipped: invented",
                  "cpuinfo_flags": [], "instructions": [], "runs": True}
        invented = {"name": "peer:invented", "kind": "peer", "title": "an invented count", "needs": branch["name"],
                    "counts": True, "runs": True}
        context = with_needs(ARM_CONTEXT, ARM_NEEDS + [branch], [invented])
        level = {need["name"]: need["level"] for need in ARM_NEEDS}
        other = next(e for e in ARM_ENTRIES if level[e["needs"]] not in (None, base))
        portable = next(e["name"] for e in ARM_ENTRIES if level[e["needs"]] == base)
        bench = {invented["name"]: {16384: spread(3000, 0.01)}, other["name"]: {16384: spread(2000, 0.01)},
                 portable: {16384: spread(100, 0.01)}}
        result = analysed(bench, context=context)
        row = row_at(result, 16384)
        found = picks(row)
        self.assertEqual((found.pop("invented-level"), found.pop(level[other["needs"]])),
                         (invented["name"], other["name"]))
        self.assertEqual(set(found.values()), {portable})
        self.assertEqual(list(row["levels"])[-1], "invented-level")  # the table's order
        self.assertEqual(result["levels"], list(row["levels"]))

    def test_a_table_that_cannot_be_read_is_refused(self):
        base = dict(ARM_NEEDS[0])
        cases = [  # what, the context's weighbits_needs
            ("no table", None),
            ("not JSON", "[{"),
            ("not a list", json.dumps({"name": "baseline"})),
            ("a row without a name", json.dumps([{**base, "name": None}])),
            ("a level that is a number", json.dumps([{**base, "level": 3}])),
            ("a level on a level no row holds", json.dumps([base, {**base, "name": "x", "level": "y",
                                                                   "builds_on": "nowhere"}])),
            ("two levels on each other", json.dumps([{**base, "name": "x", "level": "y", "builds_on": "z"},
                                                     {**base, "name": "w", "level": "z", "builds_on": "y"}])),
            ("one level on two", json.dumps([base, {**base, "name": "x", "level": "y", "builds_on": base["level"]},
                                             {**base, "name": "w", "level": "y", "builds_on": "y"}])),
        ]
        for what, table in cases:
            with self.subTest(what):
                context = {**ARM_CONTEXT, "weighbits_needs": table}
                with self.assertRaises(analyse.Failure) as caught:
                    analyse.describe_entries(context)
                self.assertIn("rebuild weighbits_bench from this tree", str(caught.exception))

    def test_a_bench_without_the_table_is_refused_at_its_first_run(self):
        build = fakes.FakeBuild(self, contexts=[{"weighbits_needs": None}])
        proc = build.run("--rounds", "2", "--quiet")
        self.assertEqual(proc.returncode, 3, proc.stdout)
        self.assertEqual(proc.stderr, "compare: weighbits_bench's JSON context has no valid \"weighbits_needs\" "
                                      "table; rebuild weighbits_bench from this tree\n")
        self.assertEqual(build.ran("bench"), 1)


class SkipWordsTest(unittest.TestCase):
    def test_a_cpu_without_any_avx512_lacks_avx512(self):
        wide = AVX512_PEERS
        bw = next(e["name"] for e in fakes.AVX512_ENTRIES if LEVEL_OF[e["needs"]] == V4)
        skips = {name: "skipped: this CPU or OS lacks AVX-512 BW" for name in wide}
        cases = [("none runs", (), "skipped: this CPU or OS lacks AVX-512"),
                 ("one runs", wide[:1], "skipped: this CPU or OS lacks AVX-512 BW")]
        for what, running, says in cases:
            with self.subTest(what):
                entries = [{**e, "runs": e["name"] not in wide or e["name"] in running} for e in fakes.AVX512_ENTRIES]
                context = {**fakes.AVX512_CONTEXT, "weighbits_entries": json.dumps(entries)}
                shown = {name: why for name, why in skips.items() if name not in running}
                result = analysed({A: {16384: spread(100, 0.01)}}, context=context, skips=shown)
                self.assertEqual(result["skipped"][bw if bw not in running else wide[-1]], says)


class MovedRateTest(unittest.TestCase):
    """An entry whose round medians lie more than 10% apart under a clock that agreed within 2% is named."""

    def test_named_only_under_a_steady_clock(self):
        bench = {B: {16384: spread(100, 0.01), 64: spread(50, 0.01)}, A: {16384: spread(80, 0.01)}}
        cases = [
            ("moved by 80% under a steady clock", {B: [1.0, 1.8, 1.0]}, [3000, 3030, 3000], {(B, 16384), (B, 64)}),
            ("moved by 8%", {B: [1.0, 1.08, 1.0]}, [3000] * 3, set()),
            ("the clock moved with it", {B: [1.0, 1.8, 1.0]}, [3000, 3300, 3000], set()),
            ("no clock reading", {B: [1.0, 1.8, 1.0]}, [""] * 3, set()),
        ]
        for name, scales, clocks, named in cases:
            with self.subTest(name):
                found = analysed(bench, rounds=3, scales=scales, clocks=clocks)["rates_moved"]
                self.assertEqual({(case["name"], case["size"]) for case in found}, named)
                for case in found:
                    self.assertEqual((case["low_round"], case["high_round"]), (1, 2))
                    self.assertAlmostEqual(case["by"], 0.8)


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


class LostTimeTest(unittest.TestCase):
    """A round whose samples' real time lies far above their CPU time lost
    its CPU to something else: it is named, and kept out of the medians
    while another round is clean."""

    def test_shared_rounds_are_named_and_left_out_while_one_is_clean(self):
        slow, fast = spread(50, 0.01), spread(100, 0.01)
        bench = {A: {16384: [slow, slow, fast]}}
        program = {A: [50, 50, 100]}
        cases = [  # real over CPU per round, rounds left out, A's median, what the text says
            ([2.0, 1.25, 1.0], [1, 2], 100, "rounds 1, 2 lost more than 5%: kept out of the medians, the verdicts "
                                            "and the answer, which come from round 3"),
            ([2.0, 2.0, 2.0], [], 50, "every round lost more than 5%, so none is kept out"),
            ([1.02, 1.0, 1.0], [], 50, "lost time: no round lost more than 5% of its wall time to other tasks or "
                                       "steal (at most 2.0%)"),
        ]
        for real_over_cpu, left_out, centre, says in cases:
            with self.subTest(real_over_cpu=real_over_cpu):
                result = analysed(bench, program, rounds=3, real_over_cpu=real_over_cpu)
                lost = result["host"]["lost"]
                self.assertEqual([r["round"] for r in lost], [1, 2, 3])
                for figure, ratio in zip(lost, real_over_cpu):
                    self.assertAlmostEqual(figure["lost_fraction"], 1 - 1 / ratio)
                    self.assertIsNone(figure["steal_fraction"])  # no /proc/stat was read
                    self.assertAlmostEqual(figure["real_over_cpu_max"], ratio)
                self.assertEqual(result["host"]["rounds_left_out"], left_out)
                routine = next(r for r in result["routines"] if r["name"] == A)
                self.assertAlmostEqual(routine["bench"]["median_mib_s"], centre, delta=1)
                self.assertAlmostEqual(routine["program"]["median_mib_s"], centre)
                self.assertEqual(len(routine["program"]["rounds_mib_s"]), 3)  # every round's samples stay
                self.assertIn(says, " ".join(report.lost_lines(result["host"])))

    def test_proc_stat_steal_and_other_tasks_on_the_pinned_cpu(self):
        data = measured({A: {16384: spread(100, 0.01)}}, {A: [100, 100]}, rounds=2)
        # Round 1: weighbits' step, 10 s of CPU 3, of which it ran 2 s and other tasks 6 s, 1 s was stolen.
        data["steps"] = [{"round": 0, "kind": "program", "wall_seconds": 10.0, "tick_hz": 100, "own_seconds": 2.0,
                          "ticks": {"busy": 800, "steal": 100, "total": 1000}},
                         {"round": 0, "kind": "16k", "wall_seconds": 10.0, "tick_hz": 100, "own_seconds": 10.0,
                          "ticks": {"busy": 1000, "steal": 0, "total": 1000}},
                         {"round": 1, "kind": "program", "wall_seconds": 10.0, "tick_hz": 100, "own_seconds": 9.5,
                          "ticks": {"busy": 950, "steal": 0, "total": 1000}},
                         {"round": 1, "kind": "16k", "wall_seconds": 10.0, "tick_hz": 100, "own_seconds": 9.9,
                          "ticks": {"busy": 990, "steal": 0, "total": 1000}}]
        for pinned, first in ((3, 0.35), (None, 0.05)):
            with self.subTest(pinned=pinned):
                result = analyse.analyse(data, rounds=2, date="2026-12-22T12:00:00+00:00", cpu={}, pinned_cpu=pinned)
                lost = result["host"]["lost"]
                self.assertAlmostEqual(lost[0]["lost_fraction"], first)
                self.assertAlmostEqual(lost[0]["steal_fraction"], 0.05)
                self.assertAlmostEqual(lost[1]["lost_fraction"], 0.0)
                text = " ".join(report.lost_lines(result["host"]))
                if pinned is not None:
                    self.assertIn("pinned: both programs ran on CPU 3, not alone: round 1 lost 35% of its wall time "
                                  "(other tasks on CPU 3 30%, steal 5.0%)", text)
                    self.assertEqual(result["host"]["rounds_left_out"], [1])
                else:  # unpinned, other tasks' time is not this run's to tell
                    self.assertIn("no round lost more than 5%", text)
                    self.assertNotIn("alone", text)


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
        text = fakes.unwrapped(proc.stdout)
        self.assertIn(result["answer_summary"], text)
        self.assertLess(text.index(result["answer_summary"]), text.index("verdict: "))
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
