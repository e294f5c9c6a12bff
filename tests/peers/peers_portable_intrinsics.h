// The intrinsics of the AVX-512 peers for a build of their own source on any
// x86 CPU: SIMDe's portable implementations under the intrinsics' own names,
// and the few that SIMDe 0.7.4 lacks, written here from the ones it has.
// bench/peers/isa.h includes this header in place of the compiler's when the
// build defines PEERS_PORTABLE_INTRINSICS, and then gives no function a
// target, so nothing here is compiled into an AVX-512 instruction.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cstdint>

using __mmask64 = simde__mmask64;

// The bytes that `mask` selects, and zeros: a masked move of a zeroed copy
// into which only the selected bytes were read, so that a byte outside the
// mask is never touched, as the instruction guarantees.
inline simde__m512i _mm512_maskz_loadu_epi8(simde__mmask64 mask, const void* p)
{
    unsigned char copy[64] = {};
    for (unsigned i = 0; i < 64; ++i) {
        if (((mask >> i) & 1) != 0) {
            copy[i] = static_cast<const unsigned char*>(p)[i];
        }
    }
    return simde_mm512_maskz_mov_epi8(mask, simde_mm512_loadu_si512(copy));
}

// The low byte of each 64-bit lane, in the low eight bytes, then zeros.
inline simde__m128i _mm512_cvtepi64_epi8(simde__m512i v)
{
    std::uint64_t lanes[8];
    simde_mm512_storeu_si512(lanes, v);
    unsigned char bytes[16] = {};
    for (unsigned i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(lanes[i]);
    }
    return simde_mm_loadu_si128(bytes);
}

// The sum of the eight 64-bit lanes: stored, then summed.
inline std::int64_t _mm512_reduce_add_epi64(simde__m512i v)
{
    std::uint64_t lanes[8];
    simde_mm512_storeu_si512(lanes, v);
    std::uint64_t sum = 0;
    for (const std::uint64_t lane : lanes) {
        sum += lane;
    }
    return static_cast<std::int64_t>(sum);
}
