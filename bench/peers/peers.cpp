// The std::popcount peers and the list of peers; which of them may run, the
// table of needs says (needs.cpp). The SIMD peers are in one file per family
// of instructions: x86_ssse3_avx2.cpp and x86_avx512.cpp, arm_neon.cpp and
// arm_sve.cpp. Each architecture's peers are built and listed on that
// architecture only.
#include "peers.h"
#include "isa.h"
#include "word_loop.h"

namespace peers {

NativeWord popcountLoop(const void* data, NativeWord length)
{
    return countWords(static_cast<const unsigned char*>(data), length);
}

#if WEIGHBITS_X86

// The same loop, with the compiler free to use POPCNT in this one function,
// and two sums: POPCNT counts a word as fast as an add adds it, so one sum
// would hold it to a word a cycle (two ran at 1.25 to 1.65 times one's rate
// from 64 B to 1 MiB on an AMD EPYC Zen 5 guest). MSVC's std::popcount picks
// POPCNT at run time instead.
PEERS_TARGET("popcnt") NativeWord popcountLoopWithPopcnt(const void* data, NativeWord length)
{
    return countWords<2>(static_cast<const unsigned char*>(data), length);
}

// The same loop, for CPUs with AVX-512 VPOPCNTDQ: where the compiler
// vectorises it, VPOPCNTQ (VPOPCNTD on 32-bit targets) on 64-byte vectors,
// else POPCNT.
PEERS_TARGET("avx512f,avx512bw,avx512vl,avx512vpopcntdq")
NativeWord popcountLoopWithAvx512(const void* data, NativeWord length)
{
    return countWords(static_cast<const unsigned char*>(data), length);
}

#endif

#if WEIGHBITS_X86
// The 64-byte loads need F alone, the masked load of the last bytes BW.
unsigned readLimitVectorBytes()
{
    return canRun(Needs::avx512bw) ? 64 : 32;
}
#else
// SVE vectors of 16 bytes are no wider than NEON's, which need no predicate.
unsigned readLimitVectorBytes()
{
    static const unsigned bytes = canRun(Needs::sve) && sveVectorBytes() > 16 ? sveVectorBytes() : 16;
    return bytes;
}
#endif

std::optional<Loop> loopThisRun(const Peer& peer)
{
    if (!peer.loop || peer.loop->vectorBytes != kScalableVector) {
        return peer.loop;
    }
#if WEIGHBITS_AARCH64
    if (canRun(Needs::sve)) {
        return Loop{sveVectorBytes(), peer.loop->vectorsPerBlock, peer.loop->vectorInstructionsPerBlock};
    }
#endif
    return std::nullopt;
}

#if WEIGHBITS_X86
const std::vector<Peer>& allPeers()
{
    // The loop's vectorised popcount is of native words.
    constexpr const char* vectorPopcount = kWordBits == 64 ? "vpopcntq/popcnt" : "vpopcntd/popcnt";
    static const std::vector<Peer> list = {
        {.name = "peer:std::popcount",
         .title = "std::popcount loop, baseline ISA",
         .fn = popcountLoop,
         .needs = Needs::baseline,
         .counts = true,
         .code = {{"peers::popcountLoop", Needs::baseline, "", popcountLoop}}},
        {.name = "peer:std::popcount+popcnt",
         .title = "std::popcount loop, compiled for POPCNT",
         .fn = popcountLoopWithPopcnt,
         .needs = Needs::popcnt,
         .counts = true,
         .code = {{"peers::popcountLoopWithPopcnt", Needs::popcnt, "popcnt", popcountLoopWithPopcnt}}},
        {.name = "peer:std::popcount+avx512",
         .title = "std::popcount loop, compiled for AVX-512 VPOPCNTDQ",
         .fn = popcountLoopWithAvx512,
         .needs = Needs::avx512vpopcntdq,
         .counts = true,
         .code = {{"peers::popcountLoopWithAvx512", Needs::avx512vpopcntdq, vectorPopcount, popcountLoopWithAvx512}}},
        {.name = "peer:ssse3-lookup",
         .title = "SSSE3 nibble lookup (pshufb)",
         .fn = ssse3Lookup,
         .needs = Needs::ssse3,
         .counts = true,
         .code = {{"peers::ssse3Lookup", Needs::ssse3, "pshufb psadbw", ssse3Lookup}}},
        {.name = "peer:avx2-lookup",
         .title = "AVX2 nibble lookup",
         .fn = avx2Lookup,
         .needs = Needs::avx2,
         .counts = true,
         .code = {{"peers::avx2Lookup", Needs::avx2, "vpshufb vpsadbw", avx2Lookup}}},
        {.name = "peer:avx2-harley-seal",
         .title = "AVX2 Harley-Seal carry-save adders",
         .fn = avx2HarleySeal,
         .needs = Needs::avx2,
         .counts = true,
         .code = {{"peers::avx2HarleySeal", Needs::avx2, "vpand vpxor vpor vpshufb vpsadbw", avx2HarleySeal}},
         // A block of 16 vectors is 15 carry-save adders of five instructions
         // each and one count of the sixteens (two ANDs, a shift, two nibble
         // lookups, an add, a sum of absolute differences, the add to the
         // total): 15 x 5 + 8 = 83.
         .loop = Loop{.vectorBytes = 32, .vectorsPerBlock = 16, .vectorInstructionsPerBlock = 83}},
        {.name = "peer:avx512-harley-seal",
         .title = "AVX-512 Harley-Seal carry-save adders (vpternlogd)",
         .fn = avx512HarleySeal,
         .needs = Needs::avx512bw,
         .counts = true,
         .code = {{"peers::avx512HarleySeal", Needs::avx512bw, "vpternlogd vpshufb vpsadbw vmovdqu8",
                   avx512HarleySeal}},
         // As the AVX2 block, with one VPTERNLOGD for each sum and each carry:
         // 15 x 2 + 8 = 38.
         .loop = Loop{.vectorBytes = 64, .vectorsPerBlock = 16, .vectorInstructionsPerBlock = 38}},
        {.name = "peer:avx512-vpopcnt",
         .title = "AVX-512 VPOPCNTQ on 64-byte vectors",
         .fn = avx512Vpopcnt,
         .needs = Needs::avx512vpopcntdq,
         .counts = true,
         .code = {{"peers::avx512Vpopcnt", Needs::avx512vpopcntdq, "vpopcntq vmovdqu8", avx512Vpopcnt}},
         // A count and an add per vector.
         .loop = Loop{.vectorBytes = 64, .vectorsPerBlock = 1, .vectorInstructionsPerBlock = 2}},
        {.name = "peer:read-limit",
         .title = "loads the buffer only: the read limit",
         .fn = readLimitVectorBytes() == 64 ? readLimit512 : readLimit256,
         .needs = Needs::avx2,
         .counts = false,
         .code = {{"peers::readLimit256", Needs::avx2, "vpxor", readLimit256, 32},
                  {"peers::readLimit512", Needs::avx512bw, "vmovdqu8", readLimit512, 64}}},
    };
    return list;
}
#else
const std::vector<Peer>& allPeers()
{
    static const std::vector<Peer> list = {
        {.name = "peer:std::popcount",
         .title = "std::popcount loop, baseline ISA",
         .fn = popcountLoop,
         .needs = Needs::baseline,
         .counts = true,
         .code = {{"peers::popcountLoop", Needs::baseline, "", popcountLoop}}},
        // Where the compiler vectorises the loop with scalable vectors (Clang
        // 14 at -O2 and -O3), SVE's CNT; elsewhere the loop is scalar or NEON
        // code, whose CNT is Advanced SIMD's.
        {.name = "peer:std::popcount+sve",
         .title = "std::popcount loop, compiled for SVE",
         .fn = popcountLoopWithSve,
         .needs = Needs::sve,
         .counts = true,
         .code = {{"peers::popcountLoopWithSve", Needs::sve, "cnt:sve/cnt", popcountLoopWithSve}}},
        {.name = "peer:neon-vcnt",
         .title = "NEON CNT on 16-byte vectors, widened by UADALP",
         .fn = neonVcnt,
         .needs = Needs::baseline,
         .counts = true,
         .code = {{"peers::neonVcnt", Needs::baseline, "cnt uadalp", neonVcnt}},
         // A CNT and a UADALP per vector.
         .loop = Loop{.vectorBytes = 16, .vectorsPerBlock = 1, .vectorInstructionsPerBlock = 2}},
        {.name = "peer:neon-cnt-add",
         .title = "NEON CNT on 16-byte vectors, byte counts added as bytes",
         .fn = neonCntAdd,
         .needs = Needs::baseline,
         .counts = true,
         .code = {{"peers::neonCntAdd", Needs::baseline, "cnt add uadalp", neonCntAdd}},
         // A CNT and a byte ADD per vector; the widening of the four
         // accumulators after 31 rounds (6 instructions per 124 vectors) is
         // left out, so that the floor stays a bound.
         .loop = Loop{.vectorBytes = 16, .vectorsPerBlock = 4, .vectorInstructionsPerBlock = 8}},
        {.name = "peer:neon-udot",
         .title = "NEON CNT on 16-byte vectors, summed by UDOT",
         .fn = neonUdot,
         .needs = Needs::dotprod,
         .counts = true,
         .code = {{"peers::neonUdot", Needs::dotprod, "cnt udot", neonUdot}},
         // A CNT and a UDOT per vector.
         .loop = Loop{.vectorBytes = 16, .vectorsPerBlock = 4, .vectorInstructionsPerBlock = 8}},
        {.name = "peer:neon-harley-seal",
         .title = "NEON Harley-Seal carry-save adders",
         .fn = neonHarleySeal,
         .needs = Needs::baseline,
         .counts = true,
         .code = {{"peers::neonHarleySeal", Needs::baseline, "eor cnt uadalp", neonHarleySeal}},
         // A block of 16 vectors is 15 carry-save adders of three
         // instructions each (two EORs and a bitwise select) and one count of
         // the sixteens (CNT, two widening pairwise adds, UADALP into the
         // total): 15 x 3 + 4 = 49.
         .loop = Loop{.vectorBytes = 16, .vectorsPerBlock = 16, .vectorInstructionsPerBlock = 49}},
        {.name = "peer:neon-harley-seal-2",
         .title = "NEON Harley-Seal carry-save adders, two running states",
         .fn = neonHarleySealTwoStates,
         .needs = Needs::baseline,
         .counts = true,
         .code = {{"peers::neonHarleySealTwoStates", Needs::baseline, "eor cnt uadalp", neonHarleySealTwoStates}},
         // Two blocks of neon-harley-seal's a round, one into each state.
         .loop = Loop{.vectorBytes = 16, .vectorsPerBlock = 32, .vectorInstructionsPerBlock = 98}},
        {.name = "peer:sve-cnt",
         .title = "SVE CNT on whole scalable vectors",
         .fn = sveCnt,
         .needs = Needs::sve,
         .counts = true,
         .code = {{"peers::sveCnt", Needs::sve, "cnt:sve whilelo", sveCnt}},
         // A CNT and an ADD per vector, four vectors a round.
         .loop = Loop{.vectorBytes = kScalableVector, .vectorsPerBlock = 4, .vectorInstructionsPerBlock = 8}},
        {.name = "peer:read-limit",
         .title = "loads the buffer only: the read limit",
         .fn = readLimitVectorBytes() > 16 ? readLimitSve : readLimitNeon,
         .needs = Needs::baseline,
         .counts = false,
         // The vector length is read by a function of the SVE file, whose
         // instruction GCC and Clang choose differently (RDVL, CNTB).
         .code = {{"peers::readLimitNeon", Needs::baseline, "eor", readLimitNeon, 16},
                  {"peers::readLimitSve", Needs::sve, "whilelo", readLimitSve, kScalableVector},
                  {"peers::sveVectorBytes", Needs::sve, "*:sve"}}},
    };
    return list;
}
#endif

} // namespace peers
