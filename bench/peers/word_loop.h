// The std::popcount peers' one loop, which each of them compiles for its own
// instructions: whole native words, then the leftover bytes.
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
} // namespace peers
