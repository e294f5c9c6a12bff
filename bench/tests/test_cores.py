"""The cycles floors from the entries as weighbits_bench describes them: a
peer's loop shape comes with its entry, so a peer that the C++ list gains
gets its floor with no edit here; entries without a shape, or with a broken
one, get none and break nothing; and the sentence of known cores is the
table's."""
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import fakes  # noqa: E402
from test_analyse import analysed, spread  # noqa: E402
from wbcompare import cores  # noqa: E402

ZEN3 = {"vendor": "AuthenticAMD", "family": 25, "model": 1}
ZEN5 = {"vendor": "AuthenticAMD", "family": 26, "model": 2}
SHAPED = [e for e in fakes.AVX512_ENTRIES if "loop" in e]
# A peer no list has: 64-byte vectors, four a block, 24 instructions for them.
INVENTED = {"name": "peer:invented-wide", "kind": "peer", "title": "an invented wide count", "needs": "avx2",
            "counts": True, "runs": True,
            "loop": {"vector_bytes": 64, "vectors_per_block": 4, "vector_instructions_per_block": 24}}


def context_with(entries):
    return {**fakes.AVX512_CONTEXT, "weighbits_entries": json.dumps(entries)}


def floors_of(result):
    return {f["name"]: f["cycles_per_word"] for f in result["floors"]["entries"]}


class LoopFromEntryTest(unittest.TestCase):
    def test_the_recorded_peers_have_their_shapes(self):
        # The fixture's entries carry the loops of the hand-written peers, and
        # only theirs: the routines and the compiled loops have none.
        self.assertTrue(SHAPED)
        for entry in fakes.AVX512_ENTRIES:
            with self.subTest(entry["name"]):
                self.assertEqual(cores.loop_of(entry) is not None, entry in SHAPED)
                if entry in SHAPED:
                    self.assertEqual(entry["kind"], "peer")

    def test_an_added_peer_gets_its_floor(self):
        # Through analyse, as compare reads a bench: the invented peer is
        # measured like any other and its floor follows from its entry alone.
        bench = {INVENTED["name"]: {16384: spread(4000, 0.01)}}
        result = analysed(bench, context=context_with(fakes.AVX512_ENTRIES + [INVENTED]), cpu=ZEN5)
        words = 64 * 4 // 8
        self.assertAlmostEqual(floors_of(result)[INVENTED["name"]], 24 / 4 / words)  # one pass of a 512-bit pipe
        entry = next(f for f in result["floors"]["entries"] if f["name"] == INVENTED["name"])
        self.assertEqual(entry["text"], "24 vector instructions per 32 words on four 512-bit vector pipes")
        # On Zen 3 a 512-bit instruction passes a 256-bit pipe twice.
        result = analysed(bench, context=context_with(fakes.AVX512_ENTRIES + [INVENTED]), cpu=ZEN3)
        self.assertAlmostEqual(floors_of(result)[INVENTED["name"]], 24 * 2 / 4 / words)

    def test_entries_without_a_shape_give_no_floor(self):
        # A file recorded before the entries had shapes: the loads' floor
        # still, no peer's.
        bench = {e["name"]: {16384: spread(3000, 0.01)} for e in SHAPED}
        plain = [{k: v for k, v in e.items() if k != "loop"} for e in fakes.AVX512_ENTRIES]
        result = analysed(bench, context=context_with(plain), cpu=ZEN5)
        self.assertEqual((result["floors"]["core"], result["floors"]["entries"]), ("Zen 5", []))
        self.assertIsNotNone(result["floors"]["loads"])
        self.assertEqual(set(floors_of(analysed(bench, context=context_with(fakes.AVX512_ENTRIES), cpu=ZEN5))),
                         {e["name"] for e in SHAPED})

    def test_a_broken_shape_gives_no_floor(self):
        good = INVENTED["loop"]
        cases = [  # what, the entry's loop
            ("not an object", [64, 4, 24]),
            ("a key missing", {k: v for k, v in good.items() if k != "vectors_per_block"}),
            ("a string", {**good, "vector_bytes": "64"}),
            ("a fraction", {**good, "vector_bytes": 64.0}),
            ("a boolean", {**good, "vectors_per_block": True}),
            ("zero", {**good, "vector_instructions_per_block": 0}),
            ("negative", {**good, "vector_bytes": -64}),
            ("less than a word per block", {**good, "vector_bytes": 4, "vectors_per_block": 1}),
            ("null", None),
        ]
        for what, loop in cases:
            with self.subTest(what):
                entry = {"name": INVENTED["name"], "cycles_per_word": 1.0, "loop": loop}
                self.assertIsNone(cores.loop_of(entry))
                self.assertEqual(cores.floors(ZEN5, [entry])["entries"], [])
        exact = {"name": INVENTED["name"], "cycles_per_word": 1.0, "loop": {**good, "vector_bytes": 8,
                                                                               "vectors_per_block": 1}}
        self.assertEqual(cores.loop_of(exact), (8, 1, 24))  # one word a block is enough


ARM_CONTEXT = {**fakes.TEMPLATE["context"], **json.loads(fakes.fixture("context-aarch64.json"))["context"]}
ARM_SHAPED = [e for e in json.loads(ARM_CONTEXT["weighbits_entries"]) if "loop" in e]


def arm_cpu(implementer, part, name="an Arm core"):
    return {"model_name": name, "vendor": "Arm", "family": None, "model": None, "implementer": f"0x{implementer:02x}",
            "part": f"0x{part:03x}"}


class ArmCoresTest(unittest.TestCase):
    def test_each_arm_core_is_told_by_its_part_and_names_its_source(self):
        for implementer, part, core in cores.ARM_CORES:
            with self.subTest(core.name):
                self.assertEqual(cores.known_core(arm_cpu(implementer, part)), (core, None))
                self.assertRegex(core.source, r"^Arm .+ Software Optimization Guide, [-0-9A-Z ]+$")
        self.assertEqual(len({(i, p) for i, p, _ in cores.ARM_CORES}), len(cores.ARM_CORES))

    def test_a_native_run_draws_the_floors_of_its_core(self):
        # The hand-written NEON loops of the AArch64 list, through analyse, on each known core.
        bench = {e["name"]: {16384: spread(5000, 0.01)} for e in ARM_SHAPED}
        self.assertTrue(bench)
        for implementer, part, core in cores.ARM_CORES:
            with self.subTest(core.name):
                result = analysed(bench, context=ARM_CONTEXT, cpu=arm_cpu(implementer, part))
                floors = result["floors"]
                self.assertEqual((floors["core"], floors["source"]), (core.name, core.source))
                self.assertAlmostEqual(floors["loads"]["cycles_per_word"], 8 / (core.loads * core.load_bytes))
                self.assertEqual(set(floors_of(result)), set(bench))
                for e in ARM_SHAPED:  # a vector wider than a pipe passes it once per pipe width
                    loop = e["loop"]
                    words = loop["vector_bytes"] * loop["vectors_per_block"] / 8
                    passes = -(-loop["vector_bytes"] * 8 // core.pipe_bits)
                    self.assertAlmostEqual(floors_of(result)[e["name"]], max(
                        loop["vector_instructions_per_block"] * passes / core.pipes / words,
                        floors["loads"]["cycles_per_word"]))

    def test_a_core_without_a_floor_is_named(self):
        cases = [  # what, the CPU, the why
            ("a named core", {**arm_cpu(0x41, 0xD05), "model_name": "Arm Cortex-A55"},
             f"no floor is known for Arm Cortex-A55: it {cores.NOT_KNOWN}"),
            ("an unknown part", {**arm_cpu(0x41, 0xFFF), "model_name": "unknown Arm core (implementer 0x41 part 0xfff)"},
             f"no floor is known for unknown Arm core (implementer 0x41 part 0xfff): it {cores.NOT_KNOWN}"),
            ("two kinds, neither known", {"model_name": "x", "implementer": None, "part": None, "cores": [
                {"name": "Arm Cortex-A55", "implementer": "0x41", "part": "0xd05", "processors": [0, 1, 2, 3]},
                {"name": "Arm Cortex-A77", "implementer": "0x41", "part": "0xd0d", "processors": [4, 6]}]},
             "the run was not pinned, and this CPU has 2 kinds of core (Arm Cortex-A55 on CPUs 0-3; Arm Cortex-A77 "
             f"on CPUs 4, 6): pin it to one (--pin CPU) for that core's floors; no floor is known for any of them: "
             f"none {cores.NOT_KNOWN}"),
        ]
        for what, cpu, why in cases:
            with self.subTest(what):
                self.assertEqual(cores.known_core(cpu), (None, why))
                self.assertNotIn("family and model", why)


class KnownCoresTest(unittest.TestCase):
    def test_the_sentence_follows_the_table(self):
        amd = cores.AMD
        zen, k10 = cores.Core("Zen 3", 2, 32, 4, 256), cores.Core("K10", 2, 16, 3, 128)
        wide = cores.Core("Zen 9", 2, 64, 4, 512, "the server")
        other = cores.Core("Core 7", 3, 64, 3, 512)
        cases = [  # what, table, sentence
            ("today's AMD table", cores.CORES, "AMD's Zen 2, 3 and 4 and the server and desktop Zen 5"),
            ("one core over several model ranges", [(amd, 25, 0, 15, zen), (amd, 25, 32, 47, zen)], "AMD's Zen 3"),
            ("names that share no stem", [(amd, 16, 0, 15, k10), (amd, 25, 0, 15, zen)], "AMD's K10 and Zen 3"),
            ("a core for some parts only", [(amd, 25, 0, 15, zen), (amd, 27, 0, 15, wide)],
             "AMD's Zen 3 and the server Zen 9"),
            ("another vendor", [(amd, 25, 0, 15, zen), ("GenuineIntel", 6, 0, 15, other)],
             "AMD's Zen 3; GenuineIntel's Core 7"),
        ]
        for what, table, sentence in cases:
            with self.subTest(what):
                self.assertEqual(cores.known_cores(table, ()), sentence)
        self.assertEqual(cores.known_cores((), cores.ARM_CORES), "Arm's Cortex-A72, Cortex-A76 and Neoverse N1, V1 and "
                                                                 "V2")
        self.assertEqual(cores.KNOWN, cores.known_cores(cores.CORES, cores.ARM_CORES))

    def test_an_unknown_core_is_told_the_known_ones(self):
        core, why = cores.known_core({**ZEN5, "model": 0x24})
        self.assertIsNone(core)
        self.assertTrue(why.endswith(f"({cores.KNOWN})"), why)


if __name__ == "__main__":
    unittest.main()
