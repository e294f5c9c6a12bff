"""The decision rule, proved by a seeded simulation that times nothing: the
sampler itself, on a simulated instrument whose noise is the noise seen on
the shared AMD EPYC Zen 5 guest these tests were written on, races two
entries until the decision is made or the default budget is spent. Then
the rule's parts on batches given by hand: the outcomes against the
margin, the fastest of a set, and the verdict's bands."""
import math
import os
import random
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from wbcompare import MIB, answer, decide, plan, sampler  # noqa: E402

A, B, C = "peer:a", "peer:b", "peer:c"
ENTRIES = {name: {"name": name, "kind": "peer", "counts": True, "needs": "baseline", "level": "baseline",
                  "runs": True} for name in (A, B, C)}

# The noise of a sample: lognormal, 5% in the log (the median spread of one
# entry's samples within a batch there was 4%, from 3% to 14%); the core
# clock steps by 20% between batches, at random, as a loaded host moved it;
# and 1% of the samples run at a third of the rate, as an interrupted one.
SIGMA, CLOCK_STEP, SLOW_SHARE, SLOW_FACTOR = 0.05, 0.20, 0.01, 1 / 3
# A batch's cost: the program's start with the clock reading, then each
# repetition of each entry 1.2 times its minimum time (Google Benchmark's
# estimate of the iterations, and the first repetition's, included).
START_SECONDS, REPETITION_COST = 0.6, 1.2
RACES = 400


class Simulated:
    """A stand-in for measure.Instrument: each batch draws every entry's
    samples from its true rate and the noise above, and costs the seconds a
    real batch of that size took."""

    def __init__(self, rates, rng):
        self.rates, self.rng = rates, rng

    def batch(self, kind, names, repetitions, min_time, filter_regex, core_clock=True, planned=0.0):
        clock = 1.0 if self.rng.random() < 0.5 else 1 / (1 + CLOCK_STEP)
        benchmarks = []
        for name in names:
            for _ in range(repetitions):
                rate = self.rates[name] * clock * math.exp(self.rng.gauss(0.0, SIGMA))
                rate *= SLOW_FACTOR if self.rng.random() < SLOW_SHARE else 1.0
                benchmarks.append({"name": name, "run_name": name, "bytes_per_second": rate * MIB})
        seconds = START_SECONDS + len(names) * (repetitions + 1) * min_time * REPETITION_COST
        return {"benchmarks": benchmarks, "context": {"core_clock_mhz": str(3000 * clock)}, "seconds": seconds}


def race(lead, seed, margin=decide.MARGIN):
    """Two entries, A `lead` times B's rate, sampled at 16 KiB within the
    quick check's default budget: (the decision, the seconds it took)."""
    instrument = Simulated({A: 1000.0 * lead, B: 1000.0}, random.Random(seed))
    run = sampler.Sampler(instrument, sampler.Listed({"16k": [A, B]}), margin=margin,
                          budget=plan.default_budget([]), program=False, entries=ENTRIES)
    run.run()
    decision, _ = answer.size_decisions(run.evidence, ENTRIES, 16384)["fastest"]
    return decision, run.spent


def outcomes(lead, races=RACES, margin=decide.MARGIN):
    """How the races ended: {"faster A", "faster B", "equivalent", "undecided": count}."""
    found = {}
    for seed in range(races):
        decision, spent = race(lead, seed, margin)
        assert spent <= plan.default_budget([]), spent
        key = f"faster {decision['entry']}" if decision["outcome"] == decide.FASTER else decision["outcome"]
        found[key] = found.get(key, 0) + 1
    return found


class SimulatedRaces(unittest.TestCase):
    """The rule's error rates under optional stopping, with the sampler
    looking after every batch: at most 5% of the races between equal
    entries call one faster; a true 3% lead is called faster, and a true
    0.5% difference equivalent, in 90% at least."""

    def test_equal_rates_are_called_faster_at_most_5_percent_of_the_time(self):
        found = outcomes(1.0)
        faster = found.get(f"faster {A}", 0) + found.get(f"faster {B}", 0)
        self.assertLessEqual(faster, 0.05 * RACES, found)

    def test_looks_after_every_batch_keep_the_error_rate(self):
        # With next to no margin the races run to the end of the budget,
        # looked at after each of some 60 batches: an interval made for one
        # look (stats.median_interval) would call 18% of them faster here.
        found = outcomes(1.0, margin=0.001)
        faster = found.get(f"faster {A}", 0) + found.get(f"faster {B}", 0)
        self.assertLessEqual(faster, 0.05 * RACES, found)

    def test_a_3_percent_lead_is_faster_within_the_budget(self):
        found = outcomes(1.03)
        self.assertGreaterEqual(found.get(f"faster {A}", 0), 0.9 * RACES, found)
        self.assertEqual(found.get(f"faster {B}", 0), 0, found)

    def test_a_half_percent_difference_is_equivalent(self):
        found = outcomes(1.005)
        self.assertGreaterEqual(found.get(decide.EQUIVALENT, 0), 0.9 * RACES, found)
        self.assertEqual(found.get(f"faster {B}", 0), 0, found)


def evidence_of(ratios, margin=decide.MARGIN):
    """Batches of A and B whose per-batch ratios A/B are `ratios`, at
    clocks that move, so that only the ratio is steady."""
    evidence = decide.Evidence(margin)
    for number, ratio in enumerate(ratios, 1):
        clock = 3000 * (1 + 0.2 * (number % 2))
        benchmarks = [{"name": A, "bytes_per_second": 100 * ratio * clock * MIB},
                      {"name": B, "bytes_per_second": 100 * clock * MIB}]
        evidence.add_batch(number, "16k", benchmarks, {"core_clock_mhz": str(clock)}, 1.0)
    return evidence


class Outcomes(unittest.TestCase):
    def test_each_interval_against_the_margin(self):
        cases = [  # (low, high), outcome
            ((1.001, 1.019), decide.EQUIVALENT),  # wholly above 1, but too small a lead to matter
            ((0.981, 1.019), decide.EQUIVALENT),
            ((1.001, 1.021), decide.FASTER),
            ((1.03, 1.2), decide.FASTER),
            ((0.97, 0.99), decide.SLOWER),
            ((0.99, 1.03), decide.UNDECIDED),
            ((0.97, 1.01), decide.UNDECIDED),
            (None, decide.UNDECIDED),
        ]
        for interval, expected in cases:
            with self.subTest(interval=interval):
                self.assertEqual(decide.outcome(interval, 0.02), expected)
        self.assertEqual(decide.outcome((1.001, 1.019), 0.01), decide.FASTER)

    def test_the_ratio_of_batches_side_by_side_ignores_a_moving_clock(self):
        evidence = evidence_of([1.05] * 8)
        test = evidence.test(16384, A, B)
        self.assertAlmostEqual(test["ratio"], 1.05)
        self.assertEqual(test["interval"], [test["ratio"]] * 2)
        self.assertEqual((test["outcome"], test["batches"], test["samples"], test["seconds"]),
                         (decide.FASTER, 8, 16, 8.0))
        self.assertAlmostEqual(evidence.test(16384, B, A)["ratio"], 1 / 1.05)
        self.assertIsNone(evidence_of([1.05] * 7).test(16384, A, B)["interval"])


class FastestOfASet(unittest.TestCase):
    def setUp(self):
        self.evidence = decide.Evidence()
        for number in range(1, 9):
            wobble = 1 + 0.001 * (number % 3)
            rates = {A: 200.0 * wobble, B: 199.0, C: 100.0 / wobble}
            self.evidence.add_batch(number, "16k", [{"name": name, "bytes_per_second": rate * MIB}
                                                    for name, rate in rates.items()], {}, 1.0)

    def test_faster_than_each_equivalent_to_one(self):
        decision, needs = decide.lead(self.evidence, 16384, [A, B, C])
        self.assertEqual((decision["entry"], decision["runner_up"], decision["outcome"]), (A, B, decide.EQUIVALENT))
        self.assertEqual((decision["alternatives"], decision["pending"], needs), ([B], [], set()))
        decision, needs = decide.lead(self.evidence, 16384, [A, C])
        self.assertEqual((decision["entry"], decision["outcome"], needs), (A, decide.FASTER, set()))

    def test_a_lone_entry_and_an_untimed_one(self):
        decision, needs = decide.lead(self.evidence, 16384, [C])
        self.assertEqual((decision["entry"], decision["runner_up"], decision["outcome"], needs), (C, None, None, set()))
        self.assertEqual(decide.lead(self.evidence, 16384, ["peer:never-timed"]), (None, set()))

    def test_an_undecided_lead_needs_both(self):
        evidence = evidence_of([1.0, 1.04, 0.98, 1.05, 1.01, 0.97, 1.06, 1.0])
        decision, needs = decide.lead(evidence, 16384, [A, B])
        self.assertEqual((decision["outcome"], decision["pending"], needs),
                         (decide.UNDECIDED, [B] if decision["entry"] == A else [A], {A, B}))

    def test_an_undecided_set_names_the_entry_it_is_not_decided_against(self):
        # B is steadily 5% behind A; C is 10% behind on the whole, but its batches swing by 30%.
        evidence = decide.Evidence()
        for number in range(1, 9):
            swing = 1.3 if number % 2 else 0.7
            rates = {A: 100.0, B: 95.0, C: 90.0 * swing}
            evidence.add_batch(number, "16k", [{"name": name, "bytes_per_second": rate * MIB}
                                               for name, rate in rates.items()], {}, 1.0)
        decision, needs = decide.lead(evidence, 16384, [A, B, C])
        self.assertEqual((decision["entry"], decision["runner_up"], decision["outcome"]), (A, B, decide.UNDECIDED))
        self.assertEqual((decision["pending"], decision["pending_test"]["versus"], needs), ([C], C, {A, C}))
        self.assertLess(decision["pending_test"]["interval"][0], 1)

    def test_a_small_lead_called_faster_is_timed_on(self):
        decision, needs = decide.lead(evidence_of([1.015, 1.016, 1.03, 1.014, 1.017, 1.015, 1.016, 1.02]),
                                      16384, [A, B])
        self.assertEqual((decision["outcome"], needs), (decide.FASTER, {A, B}))


class Runs:
    """A stand-in instrument of fixed costs: batches of a routine at 100 MiB/s
    that take 1 s each, and weighbits runs of 25 s at `rates`, one per run."""

    def __init__(self, rates):
        self.rates = list(rates)

    def batch(self, kind, names, repetitions, min_time, filter_regex, core_clock=True, planned=0.0):
        return {"benchmarks": [{"name": name, "run_name": name, "bytes_per_second": 100 * MIB} for name in names
                               for _ in range(repetitions)],
                "context": {"core_clock_mhz": "3000"} if core_clock else {}, "seconds": 1.0}

    def program(self):
        rate = self.rates.pop(0) if len(self.rates) > 1 else self.rates[0]
        return {"report": {"rates": {"r": rate}}, "seconds": 25.0}


class SecondRun(unittest.TestCase):
    """weighbits' one run slower than Google Benchmark may be the host's
    doing: the sampler runs it again where the budget holds a run."""

    def test_a_second_run_where_the_budget_holds_it(self):
        entries = {"r": {"name": "r", "kind": "routine", "counts": True, "needs": "baseline", "level": "baseline",
                         "runs": True}}
        cases = [  # what, the runs' rates, the budget, runs made, the verdict
            ("a dip of one run", [50, 100], 60, 2, decide.OK),
            ("slower in both", [50, 50], 60, 2, decide.DISAGREES),
            ("no room for a second", [50, 100], 20, 1, decide.UNDECIDED),
        ]
        for what, rates, budget, runs, expected in cases:
            with self.subTest(what):
                run = sampler.Sampler(Runs(rates), sampler.Listed({"16k": ["r"]}), budget=budget, entries=entries)
                measured = run.run()
                found, _, _ = decide.verdict(run.evidence, "r")
                self.assertEqual((len(measured["programs"]), found["verdict"]), (runs, expected))
                self.assertEqual(found["another_run"], expected == decide.UNDECIDED)
                self.assertLessEqual(run.spent, budget)


def verdict_evidence(program, own=100.0, copies=(), batches=8, clock_before=3000.0, clock_after=3000.0):
    """A routine R timed at 16 KiB in `batches` batches at 3000 MHz (the one
    before weighbits' run at clock_before, the one after at clock_after),
    its copies at the ratios `copies`, and weighbits' one run at `program`."""
    evidence = decide.Evidence()
    routine = "mpopcnt_array_hak"
    for number in range(1, batches + 1):
        clock = clock_before if number == 1 else clock_after if number == 2 else 3000.0
        wobble = 1 + 0.002 * (number % 3)
        benchmarks = [{"name": routine, "bytes_per_second": own * wobble * clock / 3000 * MIB}] * 3
        benchmarks += [{"name": f"{routine}@placement{copy}", "bytes_per_second": own * ratio * wobble * MIB}
                       for copy, ratio in enumerate(copies, 1)]
        evidence.add_batch(number, "16k", benchmarks, {"core_clock_mhz": str(clock)}, 1.0)
        if number == 1:
            evidence.add_program({routine: program})
    return evidence, routine, [f"{routine}@placement{copy}" for copy in range(1, len(copies) + 1)]


class Verdicts(unittest.TestCase):
    def test_the_bounds_the_placements_and_the_clock(self):
        cases = [  # what, weighbits' rate, copies' ratios, clocks around its run, verdict, band
            ("within the bounds", 104, (), (3000, 3000), decide.OK, "bounds"),
            ("outside, no placements", 130, (), (3000, 3000), decide.DISAGREES, "bounds"),
            ("outside, within the placements' band", 130, (1.3, 0.95), (3000, 3000), decide.OK, "placements"),
            ("outside the band too", 160, (1.3, 0.95), (3000, 3000), decide.DISAGREES, "placements"),
            ("a clock that moved 30% while it ran", 104, (), (2400, 3120), decide.UNDECIDED, None),
        ]
        for what, program, copies, clocks, expected, band in cases:
            with self.subTest(what):
                # Each copy's interval holds at 95% over the copies: 9 batches for two.
                evidence, routine, names = verdict_evidence(program, copies=copies, batches=9,
                                                            clock_before=clocks[0], clock_after=clocks[1])
                found, needs, wants = decide.verdict(evidence, routine, names)
                self.assertEqual((found["verdict"], found["band"]), (expected, band))
                self.assertEqual(needs, set() if expected != decide.UNDECIDED else {routine})

    def test_one_slowed_sample_of_three_leaves_the_batch_where_it_was(self):
        # One of each batch's three samples slowed by 40%, as a shared host slows short samples: the
        # batch's median stands at the other two, and weighbits agrees with it.
        evidence = decide.Evidence()
        for number in range(1, 9):
            benchmarks = [{"name": "r", "bytes_per_second": rate * MIB} for rate in (100.0, 60.0, 101.0)]
            evidence.add_batch(number, "16k", benchmarks, {"core_clock_mhz": "3000"}, 1.0)
            if number == 1:
                evidence.add_program({"r": 100.0})
        found, _, _ = decide.verdict(evidence, "r")
        self.assertEqual((found["verdict"], round(found["ratio"], 2)), (decide.OK, 1.0))

    def test_too_few_batches_want_the_placements_of_a_ratio_far_outside(self):
        for program, wants in ((104, False), (130, True)):
            with self.subTest(program=program):
                evidence, routine, names = verdict_evidence(program, batches=3)
                found, needs, wanted = decide.verdict(evidence, routine, [])
                self.assertEqual((found["verdict"], found["interval"], needs, wanted),
                                 (decide.UNDECIDED, None, {routine}, wants))

    def test_an_uncertain_ratio_within_the_bounds_narrows_before_it_asks_for_placements(self):
        # Google Benchmark's batches spread by 15% around weighbits' rate: the interval reaches outside
        # the bounds, more batches of the routine will narrow it, and its copies would not help.
        evidence = decide.Evidence()
        for number, spread in enumerate([1.0, 0.85, 1.15, 0.9, 1.1, 0.87, 1.13, 1.0], 1):
            evidence.add_batch(number, "16k", [{"name": "r", "bytes_per_second": 100 * spread * MIB}] * 3,
                               {"core_clock_mhz": "3000"}, 1.0)
            if number == 1:
                evidence.add_program({"r": 96.0})
        found, needs, wants = decide.verdict(evidence, "r", [])
        self.assertEqual((found["verdict"], needs, wants, found["another_run"]), (decide.UNDECIDED, {"r"}, False, False))
        self.assertLess(found["interval"][0], 0.9)

    def test_in_cycles_the_clock_cancels(self):
        # Google Benchmark's rates follow the clock (2000 to 4000 MHz), weighbits ran at 3000 MHz and its
        # rate is the routine's there: in cycles the two agree exactly.
        evidence = decide.Evidence()
        for number, clock in enumerate([3000, 3000, 2000, 4000, 2500, 3500, 2000, 4000], 1):
            evidence.add_batch(number, "16k", [{"name": "r", "bytes_per_second": clock / 30 * MIB}] * 3,
                               {"core_clock_mhz": str(clock)}, 1.0)
            if number == 1:
                evidence.add_program({"r": 100.0})
        found, _, _ = decide.verdict(evidence, "r")
        self.assertAlmostEqual(found["ratio"], 1.0)
        self.assertEqual((found["verdict"], found["in_cycles"]), (decide.OK, True))


if __name__ == "__main__":
    unittest.main()
