// The std::popcount peers, the list of peers and which of them may run, by
// the CPU probe in platform.h. The SIMD peers are in peers_simd.cpp, the
// AVX-512 ones in peers_avx512.cpp.
#include "peers.h"
#include "peers_isa.h"

#include <bit>
#include <cstring>

namespace peers {
namespace {
// The plain loop: whole words, then the leftover bytes. Forced inline so that
// each caller compiles it for the caller's own target at every optimisation
// level; a copy of its own, shared by the callers, would be compiled for the
// baseline and take POPCNT and VPOPCNTQ away from the peers built for them.
PEERS_ALWAYS_INLINE NativeWord countWords(const unsigned char* bytes, NativeWord length)
{
    NativeWord sum = 0;
    NativeWord i = 0;
    for (; i + kWordBytes <= length; i += kWordBytes) {
        NativeWord word;
        std::memcpy(&word, bytes + i, sizeof word);
        sum += static_cast<NativeWord>(std::popcount(word));
    }
    for (; i < length; ++i) {
        sum += static_cast<NativeWord>(std::popcount(bytes[i]));
    }
    return sum;
}
} // namespace

NativeWord popcountLoop(const void* data, NativeWord length)
{
    return countWords(static_cast<const unsigned char*>(data), length);
}

// The same loop, with the compiler free to use POPCNT in this one function.
// MSVC's std::popcount picks POPCNT at run time instead.
PEERS_TARGET("popcnt") NativeWord popcountLoopWithPopcnt(const void* data, NativeWord length)
{
    return countWords(static_cast<const unsigned char*>(data), length);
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

bool canRun(Needs needs)
{
    switch (needs) {
    case Needs::baseline:
        return true;
    case Needs::popcnt:
        // The program's own probe, so that a peer and a routine that need
        // POPCNT are always run or skipped together.
        return cpuHasPopcnt();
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
    }
    return "";
}

// The 64-byte loads need F alone, the masked load of the last bytes BW.
unsigned readLimitVectorBytes()
{
    return canRun(Needs::avx512bw) ? 64 : 32;
}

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
         .code = {{"peers::avx2HarleySeal", Needs::avx2, "vpand vpxor vpor vpshufb vpsadbw"}}},
        {.name = "peer:avx512-harley-seal",
         .title = "AVX-512 Harley-Seal carry-save adders (vpternlogd)",
         .fn = avx512HarleySeal,
         .needs = Needs::avx512bw,
         .counts = true,
         .code = {{"peers::avx512HarleySeal", Needs::avx512bw, "vpternlogd vpshufb vpsadbw vmovdqu8"}}},
        {.name = "peer:avx512-vpopcnt",
         .title = "AVX-512 VPOPCNTQ on 64-byte vectors",
         .fn = avx512Vpopcnt,
         .needs = Needs::avx512vpopcntdq,
         .counts = true,
         .code = {{"peers::avx512Vpopcnt", Needs::avx512vpopcntdq, "vpopcntq vmovdqu8"}}},
        {.name = "peer:read-limit",
         .title = "loads the buffer only: the read limit",
         .fn = readLimitVectorBytes() == 64 ? readLimit512 : readLimit256,
         .needs = Needs::avx2,
         .counts = false,
         .code = {{"peers::readLimit256", Needs::avx2, "vpxor"}, {"peers::readLimit512", Needs::avx512bw, "vmovdqu8"}}},
    };
    return list;
}

} // namespace peers
