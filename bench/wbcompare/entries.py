"""What weighbits_bench says of its entries, from its JSON context: each
entry's kind, title, needs and the instruction-set level they put it at,
whether it counts and whether this CPU runs it, and a peer's loop shape."""
import json

from . import Failure
from .answer import level_of, levels_of


def entry_meta(e, levels=None):
    """One entry as weighbits_bench describes it, with the level its needs
    put it at on its architecture (`levels`, answer.levels_of)."""
    needs = str(e.get("needs", ""))
    return {"name": e["name"], "kind": str(e.get("kind", "")), "title": str(e.get("title", "")), "needs": needs,
            "level": level_of(needs, levels), "counts": e.get("counts") is not False,
            "runs": e.get("runs") is not False}


def describe_entries(context):
    """What weighbits_bench says of each entry: kind, title, needs, level, counts, runs."""
    entries, levels = context_entries(context), levels_of(context)
    return {e["name"]: entry_meta(e, levels) for e in entries}


def entry_loops(context):
    """Each entry's loop shape as weighbits_bench gives it, None for an entry without one."""
    return {e["name"]: e.get("loop") for e in context_entries(context)}


def context_entries(context):
    """weighbits_bench's list of its entries, from its JSON context, each an object with a name."""
    text = context.get("weighbits_entries")
    try:
        entries = json.loads(text) if isinstance(text, str) else None
    except ValueError:
        entries = None
    if not isinstance(entries, list) or not all(isinstance(e, dict) and isinstance(e.get("name"), str)
                                                for e in entries):
        raise Failure("weighbits_bench's JSON context has no valid \"weighbits_entries\" list; "
                      "rebuild it from this tree")
    return entries
