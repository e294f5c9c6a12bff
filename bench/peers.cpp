// The std::popcount peers, the list of peers and which of them may run, by
// the CPU probe in platform.h. The SIMD peers are in peers_simd.cpp.
#include "peers.h"
#include "peers_isa.h"

#include <bit>
#include <cstring>

namespace peers {
namespace {
// The plain loop: whole words, then the leftover bytes. Forced inline so that
// each caller compiles it for the caller's own target at every optimisation
// level; a copy of its own, shared by both callers, would be compiled for the
// baseline and take POPCNT away from the peer that is built for it.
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
    }
    return "";
}

const std::vector<Peer>& allPeers()
{
    static const std::vector<Peer> list = {
        {.name = "peer:std::popcount",
         .title = "std::popcount loop, baseline ISA",
         .fn = popcountLoop,
         .needs = Needs::baseline,
         .counts = true,
         .function = "peers::popcountLoop",
         .instructions = ""},
        {.name = "peer:std::popcount+popcnt",
         .title = "std::popcount loop, compiled for POPCNT",
         .fn = popcountLoopWithPopcnt,
         .needs = Needs::popcnt,
         .counts = true,
         .function = "peers::popcountLoopWithPopcnt",
         .instructions = "popcnt"},
        {.name = "peer:ssse3-lookup",
         .title = "SSSE3 nibble lookup (pshufb)",
         .fn = ssse3Lookup,
         .needs = Needs::ssse3,
         .counts = true,
         .function = "peers::ssse3Lookup",
         .instructions = "pshufb psadbw"},
        {.name = "peer:avx2-lookup",
         .title = "AVX2 nibble lookup",
         .fn = avx2Lookup,
         .needs = Needs::avx2,
         .counts = true,
         .function = "peers::avx2Lookup",
         .instructions = "vpshufb vpsadbw"},
        {.name = "peer:avx2-harley-seal",
         .title = "AVX2 Harley-Seal carry-save adders",
         .fn = avx2HarleySeal,
         .needs = Needs::avx2,
         .counts = true,
         .function = "peers::avx2HarleySeal",
         .instructions = "vpand vpxor vpor vpshufb vpsadbw"},
        {.name = "peer:read-limit",
         .title = "loads the buffer only: the read limit",
         .fn = readLimit,
         .needs = Needs::avx2,
         .counts = false,
         .function = "peers::readLimit",
         .instructions = "vpxor"},
    };
    return list;
}

} // namespace peers
