"""The answer per size, the verdicts and the contradictions, on measurements
whose answer is known: analyse is pure, so most cases hand it a measurement
directly; a few go through the command with fake instruments."""
import csv
import json
import math
import os
import sys
import unittest
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from fakes import COUNTING_PEERS, POPCNT_ROUTINES, READ_LIMIT, ROUTINES  # noqa: E402
from wbcompare import analyse, report, words  # noqa: E402

CONTEXT = fakes.TEMPLATE["context"]
A, B = ROUTINES[-1], COUNTING_PEERS[-1]  # a portable routine and a peer that needs more
PORTABLE = [name for name in ROUTINES if name not in POPCNT_ROUTINES]
BATCHES = 8  # per round: the fewest for which a decision has an interval


def spread(centre, width, count=6):
    return fakes.samples_around(centre, width, count)


def wobble(name, number, width):
    """A factor within 1 +- width, fixed by the entry and the batch: each
    entry's batches differ as a host's would, the same in every run."""
    return 1 + width * math.sin(zlib.crc32(name.encode()) % 1000 + 2.4 * number)


def measured(bench, program=None, rounds=1, skips=None, context=CONTEXT, scales=None, clocks=None,
             real_over_cpu=None, batches=BATCHES, jitter=0.0, sized_batches=None):
    """A measurement in the sampler's shape: in each of `rounds` rounds,
    `batches` batches at 16 KiB and as many at the other sizes (or
    `sized_batches`), weighbits' run after the round's first batch at 16 KiB. `bench` maps name -> {size:
    [samples]} (the same samples in every batch, unless `scales` maps a name
    to a factor per round, or `jitter` moves every entry's batches apart by
    up to that much) or name -> {size: [[samples] per round]}; `program`
    maps name -> rate per round; `clocks` are the rounds' core clock
    readings in MHz, by default the context's; `real_over_cpu`, per round,
    Google Benchmark's real time over its CPU time (without it the samples
    have no times)."""
    found = {"design": "fixed" if rounds > 1 else "sampled", "budget_seconds": 75.0, "rounds": rounds,
             "batches": [], "programs": [], "steps": [], "cleared_env": [], "stderr": [], "seconds": 60.0}
    for index in range(rounds):
        times = {} if real_over_cpu is None else {"real_time": 1000.0 * real_over_cpu[index], "cpu_time": 1000.0,
                                                  "time_unit": "ns", "iterations": 100}
        clock = {"core_clock_mhz": str(clocks[index])} if clocks else {}
        for step in range(batches):
            for kind in ("16k", "sizes"):
                if kind == "sizes" and sized_batches is not None and step >= sized_batches:
                    continue
                benchmarks = []
                for name, by_size in bench.items():
                    scale = (scales or {}).get(name, [1.0] * rounds)[index]
                    for size, samples in by_size.items():
                        if (size == 16384) != (kind == "16k"):
                            continue
                        label = name if size == 16384 else f"{name}/{size}"
                        samples = samples[index] if isinstance(samples[0], list) else samples
                        factor = scale * wobble(name, len(found["batches"]), jitter)
                        benchmarks += [{"name": label, "run_name": label, "run_type": "iteration",
                                        "bytes_per_second": rate * factor * fakes.MIB, **times} for rate in samples]
                if kind == "16k":
                    benchmarks += [{"name": name, "run_name": name, "run_type": "iteration", "error_occurred": True,
                                    "error_message": message} for name, message in (skips or {}).items()]
                if not benchmarks:
                    continue
                number = len(found["batches"]) + 1
                found["batches"].append({"batch": number, "round": index + 1, "kind": kind, "entries": len(bench),
                                         "repetitions": 6, "min_time": 0.01, "started": None, "seconds": 1.0,
                                         "benchmarks": benchmarks, "context": {**context, **clock} if kind == "16k"
                                         else {k: v for k, v in context.items() if not k.startswith("core_clock")}})
                found["steps"].append({"kind": kind, "batch": number})
                if step == 0 and kind == "16k":
                    report = {"banner": "weighbits v1.00 (64bit)", "compiler": "GCC 12.2.0",
                              "rates": {name: rates[index] for name, rates in (program or {}).items()}}
                    run = {"run": index + 1, "round": index + 1, "after_batches": number, "started": None,
                           "seconds": 25.0, "report": report}
                    found["programs"].append(run)
                    found["steps"].append({"kind": "program", "run": run["run"]})
    return found


def analysed(bench, program=None, rounds=1, skips=None, context=CONTEXT, cpu=None, **changes):
    """The result of `measured`; `changes` are its scales, clocks, real_over_cpu, batches, jitter and
    sized_batches."""
    return analyse.analyse(measured(bench, program, rounds, skips, context, **changes),
                           date="2026-12-22T12:00:00+00:00", cpu=cpu or {"model_name": "test CPU"})


def row_at(result, size):
    return next(row for row in result["answer"] if row["size"] == size)


class AnswerTest(unittest.TestCase):
    def test_known_answers(self):
        cases = [
            # name, bench samples, how the batches differ, their count, winner, runner-up, lead, decision
            ("a clear winner", {B: {16384: spread(200, 0.01)}, A: {16384: spread(100, 0.01)}}, 0.01, 8,
             B, A, 2.0, "faster"),
            ("a lead within the margin", {B: {16384: spread(101, 0.01)}, A: {16384: spread(100, 0.01)}}, 0.001, 8,
             B, A, 1.01, "equivalent"),
            ("batches that spread wider than the lead", {B: {16384: spread(104, 0.01)}, A: {16384: spread(100, 0.01)}},
             0.05, 8, None, None, None, "undecided"),
            ("too few batches for an interval", {B: {16384: spread(200, 0.01)}, A: {16384: spread(100, 0.01)}}, 0.01, 7,
             B, A, 2.0, "undecided"),
        ]
        for name, bench, jitter, batches, winner, runner_up, lead, outcome in cases:
            with self.subTest(name):
                row = row_at(analysed(bench, jitter=jitter, batches=batches), 16384)
                if winner:
                    self.assertEqual((row["winner"], row["runner_up"]), (winner, runner_up))
                    self.assertAlmostEqual(row["lead"], lead, delta=0.02 * lead)
                self.assertEqual(row["decision"]["outcome"], outcome)
                self.assertIs(row["beyond_noise"], outcome == "faster")
                self.assertEqual(row["decision"]["batches"], batches)
                self.assertEqual(row["intervals"], batches >= 8)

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
        self.assertEqual(words.answer_line(result),
                         f"answer: use {B} (x86-64-v3) from 1 KiB on; below that, {A} (baseline) from 64 B to 256 B; "
                         f"without a CPU check: {A} (baseline) at every size measured (64 B..4 KiB)")
        crossing = next(c for c in result["crossovers"] if c["peer"] == B)
        self.assertEqual(words.crossover_text(crossing), "beats it from a size between 256 B and 1 KiB on")

    def test_fastest_routine_and_portable_entry(self):
        popcnt_routine = POPCNT_ROUTINES[-1]
        bench = {B: {16384: spread(500, 0.01)}, popcnt_routine: {16384: spread(300, 0.01)},
                 A: {16384: spread(100, 0.01)}}
        row = row_at(analysed(bench), 16384)
        self.assertEqual((row["winner"], row["fastest_routine"], row["fastest_portable"]), (B, popcnt_routine, A))
        self.assertEqual((row["fastest_routine_decision"]["outcome"], row["fastest_routine_decision"]["versus"]),
                         ("faster", A))

    def test_the_answer_names_equivalents_and_undecided_sizes(self):
        cases = [  # what, how the batches differ, what the winner's clause says
            ("an equivalent", 0.001, f"use {A} (baseline) at every size measured (64 B..128 B) ({B} is within 2% at "
                                     "64 B)"),
            ("an undecided lead", 0.04, f"use {A} (baseline) at every size measured (64 B..128 B) (undecided at 64 B)"),
        ]
        bench = {A: {64: spread(101, 0.01), 128: spread(100, 0.01)}, B: {64: spread(100, 0.01), 128: spread(50, 0.01)}}
        for what, jitter, says in cases:
            with self.subTest(what):
                line = words.answer_line(analysed(bench, jitter=jitter))
                self.assertEqual(line, f"answer: {says}")

    def test_contradictions_are_named_and_ties_told_apart(self):
        bench = {READ_LIMIT: {16777216: spread(100, 0.01), 65536: spread(500, 0.01), 128: spread(500, 0.01),
                              64: spread(500, 0.01)},
                 B: {16777216: spread(120, 0.01), 65536: spread(510, 0.01), 128: spread(520, 0.01),
                     64: spread(200, 0.01)},
                 A: {16777216: spread(90, 0.01)}}
        # At 64 KiB the count's batches cross the read limit's, so their ratio's interval reaches 1: a tie.
        measurement = measured(bench, jitter=0.0)
        for batch in measurement["batches"]:
            for entry in batch["benchmarks"]:
                if entry["name"] == f"{B}/65536":
                    entry["bytes_per_second"] *= 0.96 if batch["batch"] % 4 == 0 else 1.0
        found = analyse.analyse(measurement, date="2026-12-22T12:00:00+00:00", cpu={})["contradictions"]
        self.assertEqual([(c["name"], c["size"], c["within_noise"]) for c in found],
                         [(B, 128, False), (B, 65536, True), (B, 16777216, False)])
        self.assertEqual({key: found[-1][key] for key in ("name", "size", "median", "read_limit", "reference")},
                         {"name": B, "size": 16777216, "median": 120, "read_limit": 100, "reference": READ_LIMIT})
        self.assertAlmostEqual(found[-1]["ratio"], 1.2)
        few = analysed(bench, batches=3)["contradictions"]
        self.assertEqual({c["within_noise"] for c in few}, {None})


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
        line = words.answer_line(result)
        self.assertTrue(line.startswith(
            f"answer: use {VPOPCNT} (x86-64-v4+vpopcntdq) from 16 KiB on; below that, {POPCNT} (x86-64-v2) at 64 B; "
            f"without a CPU check: {A} (baseline)"), line)

    def test_a_cpu_without_avx512_reaches_no_v4(self):
        entries = [{**e, "runs": e["name"] not in AVX512_PEERS} for e in fakes.AVX512_ENTRIES]
        context = {**fakes.AVX512_CONTEXT, "weighbits_entries": json.dumps(entries)}
        bench = {name: by_size for name, by_size in self.bench().items() if name not in AVX512_PEERS}
        skips = dict.fromkeys(AVX512_PEERS, "skipped: this CPU or OS lacks AVX-512 BW")
        for row in analysed(bench, context=context, skips=skips)["answer"]:
            self.assertEqual(list(row["levels"]), ["baseline", "x86-64-v2", "x86-64-v3"])


class PickDecisionTest(unittest.TestCase):
    """Every pick of the answer, overall, without a CPU check and per level,
    has its own decision against the other entries it was picked from."""

    def test_each_pick_has_its_own_decision(self):
        other = PORTABLE[0]
        cases = [
            # what, bench at 16 KiB, overall outcome, baseline pick's (runner-up, outcome), the line's end
            ("a clear winner, an equivalent baseline pick",
             {B: spread(200, 0.01), A: spread(100, 0.01), other: spread(99, 0.01)}, "faster", (other, "equivalent"),
             f"without a CPU check: {A} (baseline) at 16 KiB ({other} is within 2% at 16 KiB)"),
            ("an equivalent at the top, a clear baseline pick",
             {B: spread(101, 0.01), A: spread(100, 0.01), other: spread(50, 0.01)}, "equivalent", (other, "faster"),
             f"without a CPU check: {A} (baseline) at 16 KiB"),
            ("a lone baseline entry", {B: spread(200, 0.01), A: spread(100, 0.01)}, "faster", (None, None),
             f"without a CPU check: {A} (baseline) at 16 KiB"),
        ]
        for what, bench, overall, (runner_up, outcome), end in cases:
            with self.subTest(what):
                result = analysed({name: {16384: samples} for name, samples in bench.items()}, jitter=0.001)
                row = row_at(result, 16384)
                self.assertEqual(row["decision"]["outcome"], overall)
                baseline = row["levels"]["baseline"]
                self.assertEqual((baseline["entry"], baseline["runner_up"], baseline["decision"]["outcome"]),
                                 (A, runner_up, outcome))
                self.assertEqual(baseline["lead"] is None, runner_up is None)
                self.assertEqual(baseline["beyond_noise"], None if runner_up is None else outcome == "faster")
                line = words.answer_line(result)
                self.assertTrue(line.endswith(end), line)
                self.assertEqual(f"({A} is within 2% at 16 KiB)" in line, overall == "equivalent")

    def test_each_level_decides_against_its_own_runner_up(self):
        bench = {A: {16384: spread(100, 0.01)}, POPCNT_ROUTINES[0]: {16384: spread(300, 0.01)},
                 POPCNT: {16384: spread(302, 0.01)}, HARLEY_SEAL_256: {16384: spread(1000, 0.01)},
                 READ_LIMIT: {16384: spread(5000, 0.01)}}
        levels = row_at(analysed(bench, jitter=0.001), 16384)["levels"]
        self.assertEqual({level: (c["entry"], c["runner_up"], c["decision"]["outcome"]) for level, c in levels.items()},
                         {"baseline": (A, None, None), "x86-64-v2": (POPCNT, POPCNT_ROUTINES[0], "equivalent"),
                          "x86-64-v3": (HARLEY_SEAL_256, POPCNT, "faster")})
        self.assertAlmostEqual(levels["x86-64-v3"]["lead"], 1000 / 302, places=2)
        self.assertEqual(levels["x86-64-v2"]["decision"]["alternatives"], [POPCNT_ROUTINES[0]])

    def test_the_decisions_are_counted_once_each(self):
        bench = {A: {16384: spread(100, 0.01)}, POPCNT: {16384: spread(300, 0.01)}, B: {16384: spread(1000, 0.01)}}
        result = analysed(bench)
        # The fastest (B over POPCNT) is the x86-64-v3 pick too, and the fastest routine the x86-64-v2 pick.
        self.assertEqual({key: result["decisions"][key] for key in ("faster", "equivalent", "undecided")},
                         {"faster": 2, "equivalent": 0, "undecided": 0})
        self.assertEqual(words.decisions_line(result), "decisions: 2 faster, 0 equivalent, 0 undecided; measured in "
                         "60 s (8 batches of weighbits_bench and 1 run of weighbits, 8 s of the 75 s budget)")

    def test_a_filter_that_selects_one_entry_says_so(self):
        result = analyse.analyse(measured({A: {16384: spread(100, 0.01)}}), date="2026-12-22T12:00:00Z",
                                 cpu={}, filter_regex="array_hak$", selected_names=[A])
        self.assertEqual(words.answer_line(result), "answer: the --filter array_hak$ selected only one entry that "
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
        line = words.answer_line(result)
        self.assertTrue(line.startswith(f"answer: use {fastest} ({levels[fastest]}) at 16 KiB; without a CPU check: "),
                        line)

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
    """An entry whose round medians lie more than 10% apart under a clock
    that agreed within 2% is named: only the fixed design has rounds."""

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


class VerdictTest(unittest.TestCase):
    def test_exit_status_and_line(self):
        bench = {name: {16384: spread(100, 0.01)} for name in ROUTINES}
        cases = [
            ("agree", {}, 8, 0, "verdict: 16 ok"),
            ("one disagrees", {A: 1.3}, 8, 1, f"verdict: 1 disagree, 15 ok: {A} disagree"),
            ("too few batches", {A: 1.3}, 5, 2,
             f"verdict: 16 undecided: {', '.join(ROUTINES)} undecided (not decided within the budget: a larger "
             "--budget, --pin N, or a quieter host would settle it)"),
        ]
        for name, scale, batches, status, line in cases:
            with self.subTest(name):
                program = {routine: [100 * scale.get(routine, 1.0)] for routine in ROUTINES}
                result = analysed(bench, program, batches=batches)
                self.assertEqual((result["verdict"]["exit_status"], words.verdict_line(result)), (status, line))

    def test_skipped_routines_are_explained(self):
        bench = {name: {16384: spread(100, 0.01)} for name in ROUTINES if name not in POPCNT_ROUTINES}
        program = {name: [100] for name in ROUTINES if name not in POPCNT_ROUTINES}
        skips = {name: "skipped: this CPU lacks POPCNT" for name in POPCNT_ROUTINES}
        result = analysed(bench, program, skips=skips)
        self.assertEqual(result["verdict"]["exit_status"], 0)
        self.assertEqual(words.verdict_line(result), "verdict: 13 ok, 3 not compared "
                                                     "(not run: Google Benchmark skipped: this CPU lacks POPCNT)")
        self.assertIsNone(result["verdict"]["nothing_compared"])

    def test_an_undecided_pick_alone_gives_status_2(self):
        bench = {name: {16384: spread(100, 0.01)} for name in ROUTINES}
        bench[ROUTINES[0]] = {16384: spread(103, 0.01)}
        program = {routine: [100] for routine in ROUTINES}
        result = analysed(bench, program, jitter=0.03)
        self.assertTrue(result["decisions"]["undecided"])
        self.assertEqual(result["verdict"]["exit_status"], 2)
        undecided = words.undecided_lines(result)
        self.assertTrue(undecided[0].startswith("undecided: the fastest at 16 KiB: "), undecided)
        self.assertIn("to settle it: a --budget of about ", undecided[0])


class LostTimeTest(unittest.TestCase):
    """A batch whose samples' real time lies far above their CPU time lost
    its CPU to something else: it is named, and kept out of the decisions
    while at least half the batches are clean."""

    def test_shared_batches_are_named_and_left_out_while_half_are_clean(self):
        slow, fast = spread(50, 0.01), spread(100, 0.01)
        bench = {A: {16384: [slow, slow, fast]}}
        program = {A: [50, 50, 100]}
        cases = [  # real over CPU per round, the rounds of the batches left out, A's median, what the text says
            ([2.0, 1.0, 1.0], [1], 75, "batches 1..8 lost more than 5%: kept out of the decisions "
                                        "and the figures, which come from the other 16"),
            ([2.0, 2.0, 1.0], [], 50, "more than half the batches lost more than 5%, so none is kept out"),
            ([1.02, 1.0, 1.0], [], 50, "lost time: no step lost more than 5% of its wall time to other tasks or "
                                       "steal (at most 2.0%)"),
        ]
        for real_over_cpu, rounds_out, centre, says in cases:
            with self.subTest(real_over_cpu=real_over_cpu):
                result = analysed(bench, program, rounds=3, real_over_cpu=real_over_cpu)
                lost = [figure for figure in result["host"]["lost"] if figure["batch"] is not None]
                self.assertEqual(len(lost), 24)
                for figure in lost:
                    ratio = real_over_cpu[(figure["batch"] - 1) // 8]
                    self.assertAlmostEqual(figure["lost_fraction"], 1 - 1 / ratio)
                    self.assertIsNone(figure["steal_fraction"])  # no /proc/stat was read
                self.assertEqual(result["host"]["batches_left_out"],
                                 [n for r in rounds_out for n in range(8 * r - 7, 8 * r + 1)])
                routine = next(r for r in result["routines"] if r["name"] == A)
                self.assertAlmostEqual(routine["bench"]["median_mib_s"], centre, delta=1)
                self.assertEqual(len(routine["bench"]["batches_mib_s"]), 24)  # every batch's samples stay
                self.assertIn(says, " ".join(report.lost_lines(result["host"])))

    def test_proc_stat_steal_and_other_tasks_on_the_pinned_cpu(self):
        data = measured({A: {16384: spread(100, 0.01)}}, {A: [100]})
        # weighbits' step: 10 s of CPU 3, of which it ran 2 s and other tasks 6 s, 1 s was stolen.
        shared = {"wall_seconds": 10.0, "tick_hz": 100, "own_seconds": 2.0,
                  "ticks": {"busy": 800, "steal": 100, "total": 1000}}
        idle = {"wall_seconds": 10.0, "tick_hz": 100, "own_seconds": 9.9, "ticks": {"busy": 990, "steal": 0,
                                                                                    "total": 1000}}
        data["steps"] = [{**step, **(shared if step["kind"] == "program" else idle)} for step in data["steps"]]
        for pinned, first in ((3, 0.7), (None, 0.1)):
            with self.subTest(pinned=pinned):
                result = analyse.analyse(data, date="2026-12-22T12:00:00+00:00", cpu={}, pinned_cpu=pinned)
                program = next(figure for figure in result["host"]["lost"] if figure["run"] == 1)
                self.assertAlmostEqual(program["lost_fraction"], first)
                self.assertAlmostEqual(program["steal_fraction"], 0.1)
                text = " ".join(report.lost_lines(result["host"]))
                if pinned is not None:
                    self.assertIn("pinned: both programs ran on CPU 3, not alone: weighbits' run 1 lost 70% of its "
                                  "wall time (other tasks on CPU 3 60%, steal 10%)", text)
                    self.assertEqual(result["host"]["runs_left_out"], [])  # the only run is kept
                else:  # unpinned, other tasks' time is not this run's to tell
                    self.assertIn("lost time: weighbits' run 1 lost 10% of its wall time (steal 10% over every CPU)",
                                  text)


class CommandTest(unittest.TestCase):
    """The answer through the command: every swept size and every --size gets
    a row, and each row's winner has the highest median in its own CSV."""

    def test_sizes_between_swept_ones(self):
        rates = {name: {"*": [spread(rate, 0.02)]} for name, rate in
                 ((name, 100 + 10 * index) for index, name in enumerate(fakes.NAMES))}
        rates[A] = {"3000": [spread(5000, 0.01)], "*": [spread(10, 0.01)]}
        build = fakes.FakeBuild(self, rates=rates)
        csv_path = os.path.join(build.root, "answer.csv")
        proc, result = build.run_json("--sweep", "--size", "100", "--size", "3000", "--csv", csv_path, "--quiet")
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
        for key in ("size", "winner", "runner_up", "lead", "beyond_noise", "decision"):
            self.assertIn(key, result["answer"][0])
        self.assertIsInstance(result["answer"][0]["beyond_noise"], bool)
        self.assertEqual(result["answer"][0]["decision"]["outcome"], "faster")

    def test_a_single_round(self):
        build = fakes.FakeBuild(self)
        proc, result = build.run_json("--rounds", "1", "--quiet")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        routine = next(r for r in result["routines"] if r["name"] == A)
        self.assertIsNone(routine["program"]["ci95_mib_s"])
        self.assertEqual(routine["program"]["samples"], 1)
        self.assertIsNotNone(routine["bench"]["ci95_mib_s"])
        self.assertEqual((result["design"], result["rounds"], result["batches"]), ("fixed", 1, 9))
        self.assertIn(f"{words.size_label(16384)}", proc.stdout)


if __name__ == "__main__":
    unittest.main()
