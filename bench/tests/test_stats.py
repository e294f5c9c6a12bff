"""The statistics against values worked out by hand on small sample sets."""
import os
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

    def test_beyond_noise_needs_apart_intervals(self):
        cases = [((10, 12), (8, 9.9), True), ((10, 12), (8, 10), False), ((10, 12), (11, 13), False),
                 (None, (8, 9), False), ((10, 12), None, False)]
        for winner, runner_up, expected in cases:
            with self.subTest(winner=winner, runner_up=runner_up):
                self.assertIs(stats.beyond_noise(winner, runner_up), expected)

    def test_relative_halfwidth_is_the_wider_side(self):
        self.assertAlmostEqual(stats.relative_halfwidth((95, 104), 100), 0.05)
        self.assertAlmostEqual(stats.relative_halfwidth((98, 107), 100), 0.07)
        self.assertIsNone(stats.relative_halfwidth(None, 100))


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
