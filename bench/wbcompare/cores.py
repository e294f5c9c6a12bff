"""The cores whose loads and vector pipes are known, in one table, and the
floors they put under cycles per word. A floor is given only for a core
named here: elsewhere the figures it rests on are unknown, and compare says
so instead of guessing.

Two floors hold on a known core, and an entry's is the larger one:
- the loads: no code counts a buffer faster than the core loads it from the
  L1 data cache, which 16 KiB fits;
- the instructions, for a peer whose loop is written by hand: its vector
  instructions per block spread over every vector pipe, an instruction
  wider than a pipe taking one pass per pipe width."""
import math
from collections import namedtuple

from . import WORD_BYTES

AMD = "AuthenticAMD"
# loads and load_bytes: loads per cycle from the L1 data cache, and their widest;
# pipes and pipe_bits: the vector ALU pipes and their width.
Core = namedtuple("Core", "name loads load_bytes pipes pipe_bits")
ZEN2 = Core("Zen 2", 2, 32, 4, 256)
ZEN3 = Core("Zen 3", 2, 32, 4, 256)
ZEN4 = Core("Zen 4", 2, 32, 4, 256)  # a 512-bit instruction passes a 256-bit pipe twice
ZEN5 = Core("Zen 5", 2, 64, 4, 512)  # the server and desktop parts; the mobile ones have narrower pipes
# (vendor, family, first model, last model, core): AMD gives each product a range of models.
CORES = (
    (AMD, 23, 0x30, 0x3F, ZEN2), (AMD, 23, 0x60, 0x7F, ZEN2), (AMD, 23, 0x90, 0xAF, ZEN2),
    (AMD, 25, 0x00, 0x0F, ZEN3), (AMD, 25, 0x20, 0x2F, ZEN3), (AMD, 25, 0x40, 0x5F, ZEN3),
    (AMD, 25, 0x10, 0x1F, ZEN4), (AMD, 25, 0x60, 0x7F, ZEN4), (AMD, 25, 0xA0, 0xAF, ZEN4),
    (AMD, 26, 0x00, 0x1F, ZEN5), (AMD, 26, 0x40, 0x4F, ZEN5),
)
KNOWN = "AMD's Zen 2, 3 and 4 and the server and desktop Zen 5"

# The hand-written peers' loops, as their source has them: (vector bytes,
# vectors per block, vector ALU instructions per block). Harley-Seal's block
# of 16 vectors is 15 carry-save adders and one count of the sixteens (two
# ANDs, a shift, two nibble lookups, an add, a sum of absolute differences,
# the add to the total): 15 x 5 + 8 = 83 with AVX2, 15 x 2 + 8 = 38 with one
# VPTERNLOGD per sum and per carry. VPOPCNTQ's is a count and an add per vector.
LOOPS = {"peer:avx2-harley-seal": (32, 16, 83), "peer:avx512-harley-seal": (64, 16, 38),
         "peer:avx512-vpopcnt": (64, 1, 2)}
NUMBER_WORDS = {1: "one", 2: "two", 3: "three", 4: "four", 6: "six"}


def known_core(cpu):
    """(the core, None) from the CPU's vendor, family and model, or (None, why not)."""
    vendor, family, model = (cpu.get(key) for key in ("vendor", "family", "model"))
    if family is None or model is None:
        return None, "the CPU's family and model are unknown"
    for known_vendor, known_family, first, last, core in CORES:
        if (vendor, family) == (known_vendor, known_family) and first <= model <= last:
            return core, None
    who = f"{vendor} family {family} model {model}" if vendor else f"family {family} model {model} (vendor unknown)"
    return None, f"{who} is not among the cores whose loads and vector pipes compare knows ({KNOWN})"


def loads_text(core):
    return f"{NUMBER_WORDS[core.loads]} {core.load_bytes}-byte loads per cycle"


def pipes_text(core):
    return f"{NUMBER_WORDS[core.pipes]} {core.pipe_bits}-bit vector pipes"


def loop_floor(core, name, loop, loads):
    """One peer's floor on `core`: its instructions' or the loads', whichever is higher."""
    vector_bytes, vectors, instructions = loop
    words = vector_bytes * vectors // WORD_BYTES
    passes = math.ceil(vector_bytes * 8 / core.pipe_bits)
    cycles = instructions * passes / core.pipes / words
    text = f"{instructions} vector instructions per {words} words on {pipes_text(core)}"
    if cycles < loads:
        text = f"{loads_text(core)} (its {instructions} vector instructions per {words} words take less)"
    return {"name": name, "cycles_per_word": max(cycles, loads), "text": text}


def floors(cpu, entries):
    """The floors on this CPU's core for the entries measured with cycles per
    word: {core, why_missing, loads: {cycles_per_word, text}, entries: [...]}."""
    core, why = known_core(cpu)
    if core is None:
        return {"core": None, "why_missing": why, "loads": None, "entries": []}
    loads = WORD_BYTES / (core.loads * core.load_bytes)
    return {"core": core.name, "why_missing": None, "loads": {"cycles_per_word": loads, "text": loads_text(core)},
            "entries": [loop_floor(core, e["name"], LOOPS[e["name"]], loads) for e in entries
                        if e["name"] in LOOPS and e.get("cycles_per_word") is not None]}
