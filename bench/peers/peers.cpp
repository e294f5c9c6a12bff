// The std::popcount peers, the list of peers and which of them may run, by
// the CPU probe in platform.h, and on AArch64 the SVE probe in isa.h. The
// SIMD peers are in one file per family of instructions: x86_ssse3_avx2.cpp
// and x86_avx512.cpp, arm_neon.cpp and arm_sve.cpp. Each architecture's
// peers are built and listed on that architecture only.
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
// would hold it to a word a cycle (two ran 1.2 to 1.7 times as fast at 64 B
// to 16 KiB on an AMD EPYC Zen 5 guest). MSVC's std::popcount picks POPCNT at
// run time instead.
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

namespace {
platform::Avx512Support avx512Support()
{
    static const platform::Avx512Support support = platform::cpuAvx512Support();
    return support;
}
} // namespace
#endif

bool canRun(Needs needs)
{
    switch (needs) {
    case Needs::baseline:
        return true;
    case Needs::popcnt:
        // The program's own probe, so that a peer and a routine that need
        // POPCNT are always run or skipped together.
        return cpuHasPopcnt();
#if WEIGHBITS_X86
    case Needs::ssse3:
        return platform::cpuHasSsse3();
    case Needs::avx2: {
        static const bool usable = platform::cpuCanRunAvx2();
        return usable;
    }
    case Needs::avx512bw:
        return avx512Support().bw;
    case Needs::avx512vpopcntdq:
        return avx512Support().vpopcntdq;
    case Needs::sve:
        return false;
#else
    case Needs::ssse3:
    case Needs::avx2:
    case Needs::avx512bw:
    case Needs::avx512vpopcntdq:
        return false;
    case Needs::sve: {
        static const bool usable = cpuHasSve();
        return usable;
    }
#endif
    }
    return false;
}

std::string skipReason(Needs needs)
{
    switch (needs) {
    case Needs::baseline:
        break;
    case Needs::popcnt:
        return "skipped: this CPU lacks POPCNT";
    case Needs::ssse3:
        return "skipped: this CPU lacks SSSE3";
    case Needs::avx2:
        return "skipped: this CPU or OS lacks AVX2";
    case Needs::avx512bw:
        return "skipped: this CPU or OS lacks AVX-512 BW";
    case Needs::avx512vpopcntdq:
        return "skipped: this CPU or OS lacks AVX-512 VPOPCNTDQ";
    case Needs::sve:
        return "skipped: this CPU or OS lacks SVE";
    }
    return "";
}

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
         .code = {{"peers::popcountLoop", Needs::baseline, ""}}},
        {.name = "peer:std::popcount+popcnt",
         .title = "std::popcount loop, compiled for POPCNT",
         .fn = popcountLoopWithPopcnt,
         .needs = Needs::popcnt,
         .counts = true,
         .code = {{"peers::popcountLoopWithPopcnt", Needs::popcnt, "popcnt"}}},
        {.name = "peer:std::popcount+avx512",
         .title = "std::popcount loop, compiled for AVX-512 VPOPCNTDQ",
         .fn = popcountLoopWithAvx512,
         .needs = Needs::avx512vpopcntdq,
         .counts = true,
         .code = {{"peers::popcountLoopWithAvx512", Needs::avx512vpopcntdq, vectorPopcount}}},
        {.name = "peer:ssse3-lookup",
         .title = "SSSE3 nibble lookup (pshufb)",
         .fn = ssse3Lookup,
         .needs = Needs::ssse3,
         .counts = true,
         .code = {{"peers::ssse3Lookup", Needs::ssse3, "pshufb psadbw"}}},
        {.name = "peer:avx2-lookup",
         .title = "AVX2 nibble lookup",
         .fn = avx2Lookup,
         .needs = Needs::avx2,
         .counts = true,
         .code = {{"peers::avx2Lookup", Needs::avx2, "vpshufb vpsadbw"}}},
        {.name = "peer:avx2-harley-seal",
         .title = "AVX2 Harley-Seal carry-save adders",
         .fn = avx2HarleySeal,
         .needs = Needs::avx2,
         .counts = true,
         .code = {{"peers::avx2HarleySeal", Needs::avx2, "vpand vpxor vpor vpshufb vpsadbw"}},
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
         .code = {{"peers::avx512HarleySeal", Needs::avx512bw, "vpternlogd vpshufb vpsadbw vmovdqu8"}},
         // As the AVX2 block, with one VPTERNLOGD for each sum and each carry:
         // 15 x 2 + 8 = 38.
         .loop = Loop{.vectorBytes = 64, .vectorsPerBlock = 16, .vectorInstructionsPerBlock = 38}},
        {.name = "peer:avx512-vpopcnt",
         .title = "AVX-512 VPOPCNTQ on 64-byte vectors",
         .fn = avx512Vpopcnt,
         .needs = Needs::avx512vpopcntdq,
         .counts = true,
         .code = {{"peers::avx512Vpopcnt", Needs::avx512vpopcntdq, "vpopcntq vmovdqu8"}},
         // A count and an add per vector.
         .loop = Loop{.vectorBytes = 64, .vectorsPerBlock = 1, .vectorInstructionsPerBlock = 2}},
        {.name = "peer:read-limit",
         .title = "loads the buffer only: the read limit",
         .fn = readLimitVectorBytes() == 64 ? readLimit512 : readLimit256,
         .needs = Needs::avx2,
         .counts = false,
         .code = {{"peers::readLimit256", Needs::avx2, "vpxor"}, {"peers::readLimit512", Needs::avx512bw, "vmovdqu8"}}},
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
         .code = {{"peers::popcountLoop", Needs::baseline, ""}}},
        // Where the compiler vectorises the loop with scalable vectors (Clang
        // 14 at -O2 and -O3), SVE's CNT; elsewhere the loop is scalar or NEON
        // code, whose CNT is Advanced SIMD's.
        {.name = "peer:std::popcount+sve",
         .title = "std::popcount loop, compiled for SVE",
         .fn = popcountLoopWithSve,
         .needs = Needs::sve,
         .counts = true,
         .code = {{"peers::popcountLoopWithSve", Needs::sve, "cnt:sve/cnt"}}},
        {.name = "peer:neon-vcnt",
         .title = "NEON CNT on 16-byte vectors, widened by UADALP",
         .fn = neonVcnt,
         .needs = Needs::baseline,
         .counts = true,
         .code = {{"peers::neonVcnt", Needs::baseline, "cnt uadalp"}},
         // A CNT and a UADALP per vector.
         .loop = Loop{.vectorBytes = 16, .vectorsPerBlock = 1, .vectorInstructionsPerBlock = 2}},
        {.name = "peer:neon-harley-seal",
         .title = "NEON Harley-Seal carry-save adders",
         .fn = neonHarleySeal,
         .needs = Needs::baseline,
         .counts = true,
         .code = {{"peers::neonHarleySeal", Needs::baseline, "eor cnt uadalp"}},
         // A block of 16 vectors is 15 carry-save adders of three
         // instructions each (two EORs and a bitwise select) and one count of
         // the sixteens (CNT, two widening pairwise adds, UADALP into the
         // total): 15 x 3 + 4 = 49.
         .loop = Loop{.vectorBytes = 16, .vectorsPerBlock = 16, .vectorInstructionsPerBlock = 49}},
        // No loop shape: the vector length is known only at run time.
        {.name = "peer:sve-cnt",
         .title = "SVE CNT on whole scalable vectors",
         .fn = sveCnt,
         .needs = Needs::sve,
         .counts = true,
         .code = {{"peers::sveCnt", Needs::sve, "cnt:sve whilelo"}}},
        {.name = "peer:read-limit",
         .title = "loads the buffer only: the read limit",
         .fn = readLimitVectorBytes() > 16 ? readLimitSve : readLimitNeon,
         .needs = Needs::baseline,
         .counts = false,
         // The vector length is read by a function of the SVE file.
         .code = {{"peers::readLimitNeon", Needs::baseline, "eor"},
                  {"peers::readLimitSve", Needs::sve, "whilelo"},
                  {"peers::sveVectorBytes", Needs::sve, "rdvl"}}},
    };
    return list;
}
#endif

} // namespace peers
