"""The statistics: medians, a distribution-free 95% interval for a median,
and the rules built on them. Pure functions of lists of samples.

The interval is the one from order statistics: with n samples sorted, the
true median lies between the l-th smallest and the l-th largest with a
probability of at least 1 - 2 P(B <= l - 1), where B counts the samples below
the median and is binomial(n, 1/2). The widest l whose tail stays within
2.5% gives the interval; for n below 6 even the whole range covers less than
95% (the range of 3 covers only 75%), and there is no interval."""
import statistics

from scipy import stats as scipy_stats

CONFIDENCE = 0.95
MIN_SAMPLES = 6  # the fewest for which an interval of CONFIDENCE exists


def median(samples):
    return statistics.median(samples) if samples else None


def interval_ranks(n):
    """The 1-based ranks (l, n + 1 - l) of the interval, or None."""
    tail = (1 - CONFIDENCE) / 2
    # The largest j with P(B <= j) <= tail; the interval starts at rank j + 1.
    j = int(scipy_stats.binom.ppf(tail, n, 0.5))
    if scipy_stats.binom.cdf(j, n, 0.5) > tail:
        j -= 1
    if j < 0:
        return None
    return j + 1, n - j


def coverage(n):
    """The interval's actual confidence for n samples, or None."""
    ranks = interval_ranks(n)
    return None if ranks is None else 1 - 2 * scipy_stats.binom.cdf(ranks[0] - 1, n, 0.5)


def median_interval(samples):
    """(low, high), a 95% interval for the median, or None below MIN_SAMPLES."""
    ranks = interval_ranks(len(samples))
    if ranks is None:
        return None
    ordered = sorted(samples)
    return ordered[ranks[0] - 1], ordered[ranks[1] - 1]


def beyond_noise(winner, runner_up):
    """A lead is beyond noise when the two intervals do not overlap: the
    winner's lower bound lies above the runner-up's upper bound. Without both
    intervals nothing is called beyond noise."""
    if winner is None or runner_up is None:
        return False
    return winner[0] > runner_up[1]


def relative_halfwidth(interval, centre):
    """How far the interval reaches from its median, as a fraction of it:
    the larger of the two sides."""
    if interval is None or not centre:
        return None
    return max(centre - interval[0], interval[1] - centre) / centre


def differs(samples_a, samples_b, alpha=1 - CONFIDENCE):
    """Whether two sets of samples differ beyond noise: a two-sided
    Mann-Whitney U test at alpha. None (cannot tell) when either set has
    fewer than MIN_SAMPLES samples. Returns (differs, p-value)."""
    if len(samples_a) < MIN_SAMPLES or len(samples_b) < MIN_SAMPLES:
        return None, None
    p_value = float(scipy_stats.mannwhitneyu(samples_a, samples_b, alternative="two-sided").pvalue)
    return p_value < alpha, p_value
