"""The statistics against values worked out by hand on small sample sets,
and the confidence sequence's coverage at every look, by a seeded simulation."""
import math
import os
import random
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from wbcompare import stats  # noqa: E402


class MedianIntervalTest(unittest.TestCase):
    def test_ranks_and_coverage(self):
        # With n samples, P(the median lies below the l-th smallest) is
        # P(Binomial(n, 1/2) <= l - 1): 1/32 for l = 1 and n = 5, too much for
        # a 95% interval; 1/64 for n = 6; 11/1024 for l = 2 and n = 10, while
        # l = 3 would give 56/1024.
        cases = [(1, None, None), (3, None, None), (5, None, None), (6, (1, 6), 1 - 2 / 64),
                 (10, (2, 9), 1 - 2 * 11 / 1024), (18, (5, 14), None)]
        for n, ranks, coverage in cases:
            with self.subTest(n=n):
                self.assertEqual(stats.interval_ranks(n), ranks)
                if coverage is not None:
                    self.assertAlmostEqual(stats.coverage(n), coverage)
                if ranks:
                    self.assertGreaterEqual(stats.coverage(n), 0.95)

    def test_interval_picks_order_statistics(self):
        self.assertEqual(stats.median_interval([10, 1, 9, 2, 8, 3, 7, 4, 6, 5]), (2, 9))
        self.assertEqual(stats.median_interval([5, 1, 4, 2, 6, 3]), (1, 6))
        self.assertIsNone(stats.median_interval([1, 2, 3, 4, 5]))
        self.assertEqual(stats.median([4, 1, 3, 2]), 2.5)
        self.assertEqual(stats.median([3, 1, 2]), 2)


class ConfidenceSequence(unittest.TestCase):
    def test_ranks_hold_at_every_look(self):
        # Before 8 values no interval: the mixture 2^n / (n + 1) stays below 20.
        self.assertEqual([stats.sequence_ranks(n) for n in (1, 7)], [None, None])
        self.assertEqual(stats.sequence_ranks(8), (1, 8))
        for n in (8, 9, 20, 30, 100, 500):
            with self.subTest(n=n):
                low, high = stats.sequence_ranks(n)
                self.assertEqual(low + high, n + 1)
                # The mixture rejects the counts outside the ranks, and only those.
                limit = math.log(1 / stats.SEQUENCE_ALPHA)

                def mixture(count):
                    return n * math.log(2) + math.lgamma(count + 1) + math.lgamma(n - count + 1) - math.lgamma(n + 2)
                self.assertLess(mixture(low), limit)
                self.assertGreaterEqual(mixture(low - 1), limit)
                # Wider than a fixed interval, which holds at one look only.
                fixed = stats.interval_ranks(n)
                self.assertLessEqual(low, fixed[0])
        self.assertEqual(stats.median_sequence([5, 1, 4, 2, 8, 3, 7, 6]), (1, 8))
        self.assertIsNone(stats.median_sequence([1, 2, 3]))

    def test_the_median_stays_inside_at_every_look_95_percent_of_the_time(self):
        # Skewed values, looked at after each of 200: the median (of an
        # exponential, log 2) must leave an interval in 5% of the runs at most.
        rng, runs, missed = random.Random(7), 300, 0
        for _ in range(runs):
            values = []
            for _ in range(200):
                values.append(rng.expovariate(1.0))
                interval = stats.median_sequence(values)
                if interval and not interval[0] <= math.log(2) <= interval[1]:
                    missed += 1
                    break
        self.assertLessEqual(missed, 0.05 * runs)


class DiffersTest(unittest.TestCase):
    def test_u_test(self):
        # Six against six with no overlap: the exact two-sided p is 2 / C(12, 6).
        differs, p_value = stats.differs([1, 2, 3, 4, 5, 6], [7, 8, 9, 10, 11, 12])
        self.assertTrue(differs)
        self.assertAlmostEqual(p_value, 2 / 924)
        differs, p_value = stats.differs([1, 3, 5, 7, 9, 11], [2, 4, 6, 8, 10, 12])
        self.assertFalse(differs)
        self.assertEqual(stats.differs([1, 2, 3, 4, 5], [7, 8, 9, 10, 11, 12]), (None, None))


if __name__ == "__main__":
    unittest.main()
