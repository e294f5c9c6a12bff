"""The rates that moved between rounds, and their likely cause. Pure: the
figures per round in, the cases out, each with the rule that named its
cause; report turns them into at most one line per cause.

Two rules name a cause, in this order:
- the host: half or more of the entries timed at a size (and at least two)
  moved there between rounds, together. Code does not move by itself in
  step with every other entry; the host's state does (its memory bandwidth,
  another guest, a cache shared with other tasks).
- placement: the routine's move is no larger than its placement range is
  wide. Each round is a new process, which the OS loads at another address
  (position-independent programs, address randomisation), and the range
  shows how far this routine's rate moves with its address alone.
Neither: the entry moved alone, by more than any placement range it has;
the cause is not known."""
from . import GOOGLE_BENCHMARK, stats
from .placements import spread

CLOCK_MOVED = 0.02  # a core clock that moved more than this between rounds is named
# An entry's round medians further apart than this, while the core clock of
# those rounds agreed within CLOCK_MOVED, are named.
RATE_MOVED = 0.10
HOST_SHARE = 0.5  # the share of a size's entries that, moved together, name the host
HOST, PLACEMENT, ALONE = "host", "placement", "alone"
CAUSES = (HOST, PLACEMENT, ALONE)  # the order the rules decide in, and the report's order


def moved_between(values, bound):
    """{low_round, high_round, by} when the highest of the rounds' values
    (None where a round has none) lies more than `bound` above the lowest."""
    known = [(index, value) for index, value in enumerate(values, 1) if value]
    if not known:
        return None
    low, high = min(known, key=lambda item: item[1]), max(known, key=lambda item: item[1])
    if high[1] <= low[1] * (1 + bound):
        return None
    return {"low_round": low[0], "high_round": high[0], "by": high[1] / low[1] - 1}


def clock_agreed(readings, moved):
    """Whether both rounds of `moved` read the core clock, within CLOCK_MOVED of each other."""
    pair = [readings[moved[key] - 1] for key in ("low_round", "high_round")]
    return all(pair) and moved_between(pair, CLOCK_MOVED) is None


def round_medians(fig):
    return [stats.median(samples) if samples else None for samples in fig["rounds_mib_s"]]


def rates_moved(figures, readings, ranges):
    """Each Google Benchmark entry and size whose round medians lie more than
    RATE_MOVED apart while the core clock of those two rounds (`readings`,
    one per round) agreed within CLOCK_MOVED: {name, size, low_round,
    high_round, by, cause, moved_at_size, entries_at_size, placement_width},
    largest moves first. `ranges` are the routines' placement ranges by name."""
    timed, found = {}, []
    for (instrument, name, size), fig in figures.items():
        if instrument != GOOGLE_BENCHMARK or fig is None:
            continue
        timed[size] = timed.get(size, 0) + 1
        moved = moved_between(round_medians(fig), RATE_MOVED)
        if moved and clock_agreed(readings, moved):
            found.append({"name": name, "size": size, **moved})
    together = {}
    for case in found:
        together[case["size"]] = together.get(case["size"], 0) + 1
    for case in found:
        count, total = together[case["size"]], timed[case["size"]]
        placement = ranges.get(case["name"])
        width = spread(placement) - 1 if placement else None
        if count >= 2 and count >= HOST_SHARE * total:
            cause = HOST
        elif width is not None and case["by"] <= width:
            cause = PLACEMENT
        else:
            cause = ALONE
        case.update(cause=cause, moved_at_size=count, entries_at_size=total, placement_width=width)
    return sorted(found, key=lambda case: -case["by"])
