// The std::popcount peers' one loop, which each of them compiles for its own
// instructions: whole native words, then the last bytes as one word.
//
// It has internal linkage and is forced inline, so that each caller compiles
// it for the caller's own target at every optimisation level. A copy of its
// own, shared by the callers, would be compiled for one target only: for the
// baseline, which would take POPCNT, VPOPCNTQ or SVE away from the peers built
// for them, or, from the file compiled for SVE (arm_sve.cpp), for SVE, which
// would fault in the baseline peer on a CPU without it.
#pragma once

#include "counters.h"
#include "isa.h"

#include <bit>
#include <cstring>

namespace peers {
namespace {
PEERS_ALWAYS_INLINE NativeWord loadNativeWord(const unsigned char* p)
{
    NativeWord word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The loop counts words, not bytes, so that the compiler sees its trip count
// and vectorises it without a check for the index's overflow. kSums running
// sums take one word each of a round: one sum is one chain of adds, a word a
// cycle, which scalar POPCNT outruns; where the compiler vectorises the loop,
// one sum is its vector of sums, and more only lengthen its set-up.
//
// The last length % kWordBytes bytes are the end of the buffer's last word,
// which overlaps the words counted: shifting out its first bytes (the
// low-order ones on a little-endian CPU) counts the rest at once, where a loop
// of single bytes took up to seven counts and branches.
template <unsigned kSums = 1>
PEERS_ALWAYS_INLINE NativeWord countWords(const unsigned char* bytes, NativeWord length)
{
    const NativeWord words = length / kWordBytes;
    NativeWord sums[kSums] = {};
    NativeWord k = 0;
    for (; k + kSums <= words; k += kSums) {
        for (unsigned j = 0; j < kSums; ++j) {
            sums[j] += static_cast<NativeWord>(std::popcount(loadNativeWord(bytes + (k + j) * kWordBytes)));
        }
    }
    NativeWord sum = 0;
    for (; k < words; ++k) {
        sum += static_cast<NativeWord>(std::popcount(loadNativeWord(bytes + k * kWordBytes)));
    }
    for (const NativeWord partial : sums) {
        sum += partial;
    }
    const NativeWord rest = length % kWordBytes;
    if (words == 0) {
        for (NativeWord i = 0; i < rest; ++i) {
            sum += static_cast<NativeWord>(std::popcount(bytes[i]));
        }
    } else if (rest != 0) {
        const NativeWord last = loadNativeWord(bytes + length - kWordBytes);
        const unsigned counted = 8 * static_cast<unsigned>(kWordBytes - rest);
        sum += static_cast<NativeWord>(
            std::popcount(std::endian::native == std::endian::little ? last >> counted : last << counted));
    }
    return sum;
}
} // namespace
} // namespace peers
