"""The cores whose loads and vector pipes are known, in one table, and the
floors they put under cycles per word. A floor is given only for a core
named here: elsewhere the figures it rests on are unknown, and compare says
so instead of guessing.

Two floors hold on a known core, and an entry's is the larger one:
- the loads: no code counts a buffer faster than the core loads it from the
  L1 data cache, which 16 KiB fits;
- the instructions, for a peer whose loop is written by hand: its vector
  instructions per block spread over every vector pipe, an instruction
  wider than a pipe taking one pass per pipe width. The loop's shape comes
  from weighbits_bench's description of the entry (its "loop"), which the
  peer list in C++ gives beside the peer's code; an entry without one has
  no floor of its own."""
import math
from collections import namedtuple

from . import WORD_BYTES

AMD = "AuthenticAMD"
ARM = 0x41  # the implementer of Arm's own cores, in an AArch64 CPU's MIDR as /proc/cpuinfo gives it
VENDORS = {AMD: "AMD", ARM: "Arm"}  # as the sentence of known cores names them
# loads and load_bytes: loads per cycle from the L1 data cache, and their widest;
# pipes and pipe_bits: the vector ALU pipes and their width; parts: which
# parts of that core the figures hold for, where not all; source: the
# vendor's document the figures are from.
Core = namedtuple("Core", "name loads load_bytes pipes pipe_bits parts source", defaults=("", ""))
ZEN2 = Core("Zen 2", 2, 32, 4, 256)
ZEN3 = Core("Zen 3", 2, 32, 4, 256)
ZEN4 = Core("Zen 4", 2, 32, 4, 256)  # a 512-bit instruction passes a 256-bit pipe twice
ZEN5 = Core("Zen 5", 2, 64, 4, 512, "the server and desktop")  # the mobile ones have narrower pipes
# (vendor, family, first model, last model, core): AMD gives each product a range of models.
CORES = (
    (AMD, 23, 0x30, 0x3F, ZEN2), (AMD, 23, 0x60, 0x7F, ZEN2), (AMD, 23, 0x90, 0xAF, ZEN2),
    (AMD, 25, 0x00, 0x0F, ZEN3), (AMD, 25, 0x20, 0x2F, ZEN3), (AMD, 25, 0x40, 0x5F, ZEN3),
    (AMD, 25, 0x10, 0x1F, ZEN4), (AMD, 25, 0x60, 0x7F, ZEN4), (AMD, 25, 0xA0, 0xAF, ZEN4),
    (AMD, 26, 0x00, 0x1F, ZEN5), (AMD, 26, 0x40, 0x4F, ZEN5),
)
# Arm's cores, each told by its implementer and part, from Arm's software
# optimisation guide for it: the loads the L1 data cache serves per cycle
# (for the widest load a core has, the one a floor must allow for), and the
# Advanced SIMD (and SVE) pipes with their width. Neoverse V1's SVE vectors
# are 256 bits wide and pass its four 128-bit pipes in pairs.
CORTEX_A72 = Core("Cortex-A72", 1, 16, 2, 128, source="Arm Cortex-A72 Software Optimization Guide, UAN 0016A")
CORTEX_A76 = Core("Cortex-A76", 2, 16, 2, 128,
                  source="Arm Cortex-A76 Software Optimization Guide, PJDOC-466751330-7215")
NEOVERSE_N1 = Core("Neoverse N1", 2, 16, 2, 128,
                   source="Arm Neoverse N1 Software Optimization Guide, PJDOC-466751330-9707")
NEOVERSE_V1 = Core("Neoverse V1", 2, 32, 4, 128, source="Arm Neoverse V1 Software Optimization Guide, 109897")
NEOVERSE_V2 = Core("Neoverse V2", 3, 16, 4, 128, source="Arm Neoverse V2 Software Optimization Guide, 109898")
# (implementer, part, core); the parts as Arm assigns them, the Raspberry Pi
# 4's (A72) and 5's (A76), Graviton 2's (N1), 3's (V1), 4's and NVIDIA
# Grace's (V2) among them.
ARM_CORES = (
    (ARM, 0xD08, CORTEX_A72), (ARM, 0xD0B, CORTEX_A76), (ARM, 0xD0C, NEOVERSE_N1), (ARM, 0xD40, NEOVERSE_V1),
    (ARM, 0xD4F, NEOVERSE_V2),
)
# The loop shape's keys, in the order loop_floor takes them.
LOOP_KEYS = ("vector_bytes", "vectors_per_block", "vector_instructions_per_block")
NUMBER_WORDS = {1: "one", 2: "two", 3: "three", 4: "four", 6: "six"}


def and_list(items):
    """'a', 'a and b', 'a, b and c'."""
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def core_names(cores):
    """The cores of one vendor in words: "Zen 2, 3 and 4" where names share
    the word before their number, "Cortex-A72, Cortex-A76 and Neoverse N1,
    V1 and V2", and each core known for some parts only after them, with
    those parts: "the server and desktop Zen 5"."""
    stems = {}
    for core in cores:
        if not core.parts:
            stem, _, last = core.name.rpartition(" ")
            stems.setdefault(stem or core.name, []).append((stem, last))
    whole = []
    for names in stems.values():
        stem = names[0][0]
        if stem and len(names) > 1:
            whole.append(f"{stem} {and_list([last for _, last in names])}")
        else:
            whole += [f"{stem} {last}".strip() for stem, last in names]
    return and_list(whole + [f"{core.parts} {core.name}" for core in cores if core.parts])


def known_cores(table=CORES, arm_table=ARM_CORES):
    """The sentence of known cores, from the tables: "AMD's Zen 2, 3 and 4
    and the server and desktop Zen 5; Arm's Cortex-A72, ..."."""
    by_vendor = {}
    for vendor, core in [(row[0], row[-1]) for row in table] + [(row[0], row[-1]) for row in arm_table]:
        cores = by_vendor.setdefault(vendor, [])
        if core not in cores:
            cores.append(core)
    return "; ".join(f"{VENDORS.get(vendor, vendor)}'s {core_names(cores)}" for vendor, cores in by_vendor.items())


KNOWN = known_cores()
NOT_KNOWN = f"is not among the cores whose loads and vector pipes compare knows ({KNOWN})"


def processors_text(numbers):
    """"0-7, 12" for the processor numbers."""
    runs = []
    for number in sorted(set(numbers)):
        if runs and number == runs[-1][1] + 1:
            runs[-1][1] = number
        else:
            runs.append([number, number])
    return ", ".join(str(low) if low == high else f"{low}-{high}" for low, high in runs)


def arm_core(implementer, part):
    """The Core of an implementer and part, as /proc/cpuinfo gives them ("0x41", "0xd0c"), or None."""
    try:
        codes = (int(implementer, 16), int(part, 16))
    except (TypeError, ValueError):
        return None
    return next((core for known_implementer, known_part, core in ARM_CORES
                 if (known_implementer, known_part) == codes), None)


def known_core(cpu):
    """(the core, None) from the CPU's vendor, family and model, or from an
    Arm core's implementer and part, or (None, why not)."""
    vendor, family, model = (cpu.get(key) for key in ("vendor", "family", "model"))
    if cpu.get("emulator"):
        return None, f"the rates are the emulator {cpu['emulator']}'s, not a core's"
    if cpu.get("implementer") and cpu.get("part"):
        core = arm_core(cpu["implementer"], cpu["part"])
        return (core, None) if core else (None, f"no floor is known for {cpu.get('model_name')}: it {NOT_KNOWN}")
    kinds = cpu.get("cores") or []
    if len(kinds) > 1:
        return None, kinds_why(kinds)
    if kinds:
        return None, f"no floor is known for {kinds[0]['name']}: it {NOT_KNOWN}"
    if family is None or model is None:
        return None, "the CPU's family and model are unknown"
    for known_vendor, known_family, first, last, core in CORES:
        if (vendor, family) == (known_vendor, known_family) and first <= model <= last:
            return core, None
    who = f"{vendor} family {family} model {model}" if vendor else f"family {family} model {model} (vendor unknown)"
    return None, f"{who} {NOT_KNOWN}"


def kinds_why(kinds):
    """Why a CPU of several kinds of core, the run not pinned to one, has no floors, and which kinds would."""
    where = "; ".join(f"{kind['name']} on CPUs {processors_text(kind['processors'])}" for kind in kinds)
    known = [kind["name"] for kind in kinds if arm_core(kind.get("implementer"), kind.get("part"))]
    said = (f"compare knows the floors of {and_list(known)} alone" if known and len(known) < len(kinds) else
            "compare knows the floors of each" if known else f"no floor is known for any of them: none {NOT_KNOWN}")
    return (f"the run was not pinned, and this CPU has {len(kinds)} kinds of core ({where}): pin it to one "
            f"(--pin CPU) for that core's floors; {said}")


def loads_text(core):
    return f"{NUMBER_WORDS[core.loads]} {core.load_bytes}-byte load{'s' if core.loads > 1 else ''} per cycle"


def pipes_text(core):
    return f"{NUMBER_WORDS[core.pipes]} {core.pipe_bits}-bit vector pipes"


def loop_of(entry):
    """The entry's loop shape, (vector bytes, vectors per block, vector
    instructions per block), or None: an entry without one, from a bench
    that gives none, or one that is not whole numbers making at least a
    word per block."""
    loop = entry.get("loop")
    if not isinstance(loop, dict):
        return None
    figures = tuple(loop.get(key) for key in LOOP_KEYS)
    if not all(isinstance(n, int) and not isinstance(n, bool) and n > 0 for n in figures):
        return None
    vector_bytes, vectors, _ = figures
    return figures if vector_bytes * vectors >= WORD_BYTES else None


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
    word, each entry with its loop shape if it has one: {core, why_missing,
    loads: {cycles_per_word, text}, entries: [...]}."""
    core, why = known_core(cpu)
    if core is None:
        return {"core": None, "why_missing": why, "source": None, "loads": None, "entries": []}
    loads = WORD_BYTES / (core.loads * core.load_bytes)
    return {"core": core.name, "why_missing": None, "source": core.source or None,
            "loads": {"cycles_per_word": loads, "text": loads_text(core)},
            "entries": [loop_floor(core, e["name"], loop_of(e), loads) for e in entries
                        if loop_of(e) and e.get("cycles_per_word") is not None]}
