"""The statistics: medians, a distribution-free 95% interval for a median
(for one look at a fixed number of samples), a confidence sequence for a
median (for as many looks as one likes: what the decisions use), and the
test --diff makes. Pure functions of lists of samples.

The interval is the one from order statistics: with n samples sorted, the
true median lies between the l-th smallest and the l-th largest with a
probability of at least 1 - 2 P(B <= l - 1), where B counts the samples below
the median and is binomial(n, 1/2). The widest l whose tail stays within
2.5% gives the interval; for n below 6 even the whole range covers less than
95% (the range of 3 covers only 75%), and there is no interval."""
import functools
import math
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


def differs(samples_a, samples_b, alpha=1 - CONFIDENCE):
    """Whether two sets of samples differ beyond noise: a two-sided
    Mann-Whitney U test at alpha. None (cannot tell) when either set has
    fewer than MIN_SAMPLES samples. Returns (differs, p-value)."""
    if len(samples_a) < MIN_SAMPLES or len(samples_b) < MIN_SAMPLES:
        return None, None
    p_value = float(scipy_stats.mannwhitneyu(samples_a, samples_b, alternative="two-sided").pvalue)
    return p_value < alpha, p_value


# ---------------------------------------------------------------- a confidence sequence for a median
#
# compare looks at its figures after every batch and stops once they decide,
# so an interval made for one look at a fixed number of values would err far
# more often than it says. A confidence sequence holds at every look at once.
# This one is the method of mixtures over the signs (Howard, Ramdas,
# McAuliffe and Sekhon, "Time-uniform, nonparametric, nonasymptotic
# confidence sequences", Annals of Statistics 49(2), 2021, section 3, and
# for quantiles Howard and Ramdas, "Sequential estimation of quantiles with
# applications to A/B-testing and best-arm identification", Bernoulli 28(3),
# 2022): at the true median m of independent values, the count S_n of the
# first n values at or below m is binomial(n, 1/2), so
#     M_n = the integral over p in [0, 1] of (2p)^S_n (2(1 - p))^(n - S_n) dp
#         = 2^n S_n! (n - S_n)! / (n + 1)!
# is a martingale that starts at 1, and by Ville's inequality it ever
# reaches 1/alpha with a probability of alpha at most. The values x at which
# M_n, counted at x, stays below 1/alpha form the sequence's interval at n:
# from the l-th smallest value to the l-th largest, where l is the smallest
# count that M_n does not reject. Whatever the values' distribution, and
# however often and whenever one looks, the median lies in every one of
# these intervals with a probability of 1 - alpha at least. It needs 8
# values before it has an interval at all (2^8 / 9 > 20), and it is wider
# than an interval made for one look: at 30 values it spans the ranks 7 to
# 24, where a fixed 95% interval spans 10 to 21.

SEQUENCE_ALPHA = 1 - CONFIDENCE


@functools.lru_cache(maxsize=None)
def sequence_ranks(n, alpha=SEQUENCE_ALPHA):
    """The 1-based ranks (l, n + 1 - l) of the sequence's interval after n
    values, or None while it has none."""
    limit = math.log(1 / alpha)
    for count in range(n // 2 + 1):
        mixture = n * math.log(2) + math.lgamma(count + 1) + math.lgamma(n - count + 1) - math.lgamma(n + 2)
        if mixture < limit:
            return (count, n + 1 - count) if count >= 1 else None
    return None


def median_sequence(values, alpha=SEQUENCE_ALPHA, ordered=False):
    """(low, high), the confidence sequence's interval for the median of
    the values so far, or None while it has none; `ordered` when they are
    sorted already."""
    ranks = sequence_ranks(len(values), alpha)
    if ranks is None:
        return None
    values = values if ordered else sorted(values)
    return values[ranks[0] - 1], values[ranks[1] - 1]
