// The SVE peers: CNT on whole scalable vectors, the std::popcount loop
// compiled for SVE, and the read limit's loads of whole SVE vectors.
//
// Clang's arm_sve.h needs SVE enabled for the whole file (-march=armv8-a+sve;
// a target attribute does not enable it), so this file alone is compiled
// with it (bench/CMakeLists.txt), and nothing in it runs unless the probe
// (canRun(Needs::sve)) has said yes. For that, every helper here is forced
// inline or has internal linkage: no function compiled for SVE may stand in
// for a baseline copy of an inline function elsewhere.
//
// The vector length is read at run time, never assumed. The last vector,
// whole or not, is loaded under a predicate from WHILELO, whose inactive
// bytes are neither read nor able to fault: no scalar tail.
#include "isa.h"
#include "peers.h"
#include "word_loop.h"

#include <arm_sve.h>

#include <cstddef>
#include <cstdint>

namespace peers {
namespace {

// The bit count of each 64-bit lane of v: CNT on doublewords.
PEERS_ALWAYS_INLINE svuint64_t laneCounts(svuint8_t v)
{
    return svcnt_u64_x(svptrue_b64(), svreinterpret_u64_u8(v));
}

// The bytes from i up to the end of the buffer, at most a vector of them.
PEERS_ALWAYS_INLINE svuint8_t loadRest(const unsigned char* bytes, std::size_t i, std::size_t length)
{
    return svld1_u8(svwhilelt_b8_u64(i, length), bytes + i);
}

} // namespace

// The loop the compiler vectorises with SVE where it vectorises loops at
// all; CNT on doublewords in a loop of its own shape.
NativeWord popcountLoopWithSve(const void* data, NativeWord length)
{
    return countWords(static_cast<const unsigned char*>(data), length);
}

// Four accumulators, one whole vector into each per round, so that the adds
// never wait on one another; the vectors after the last round, the last one
// partial or whole, through the predicated load, one at a time.
NativeWord sveCnt(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t vector = svcntb();
    const svbool_t all8 = svptrue_b8();
    const svbool_t all64 = svptrue_b64();
    svuint64_t s0 = svdup_n_u64(0), s1 = s0, s2 = s0, s3 = s0;
    std::size_t i = 0;
    for (; length - i >= 4 * vector; i += 4 * vector) {
        const unsigned char* p = bytes + i;
        s0 = svadd_u64_x(all64, s0, laneCounts(svld1_vnum_u8(all8, p, 0)));
        s1 = svadd_u64_x(all64, s1, laneCounts(svld1_vnum_u8(all8, p, 1)));
        s2 = svadd_u64_x(all64, s2, laneCounts(svld1_vnum_u8(all8, p, 2)));
        s3 = svadd_u64_x(all64, s3, laneCounts(svld1_vnum_u8(all8, p, 3)));
    }
    for (; i < length; i += vector) {
        s0 = svadd_u64_x(all64, s0, laneCounts(loadRest(bytes, i, length)));
    }
    const svuint64_t total = svadd_u64_x(all64, svadd_u64_x(all64, s0, s1), svadd_u64_x(all64, s2, s3));
    return static_cast<NativeWord>(svaddv_u64(all64, total));
}

// As readLimitNeon (arm_neon.cpp), in whole SVE vectors. Every vector starts
// on a multiple of the vector length, itself a multiple of 16, so byte j of
// the buffer lands in byte j % 8 of a lane.
NativeWord readLimitSve(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t vector = svcntb();
    const svbool_t all8 = svptrue_b8();
    svuint8_t x0 = svdup_n_u8(0), x1 = x0, x2 = x0, x3 = x0;
    std::size_t i = 0;
    for (; length - i >= 4 * vector; i += 4 * vector) {
        const unsigned char* p = bytes + i;
        x0 = sveor_u8_x(all8, x0, svld1_vnum_u8(all8, p, 0));
        x1 = sveor_u8_x(all8, x1, svld1_vnum_u8(all8, p, 1));
        x2 = sveor_u8_x(all8, x2, svld1_vnum_u8(all8, p, 2));
        x3 = sveor_u8_x(all8, x3, svld1_vnum_u8(all8, p, 3));
    }
    for (; i < length; i += vector) {
        x0 = sveor_u8_x(all8, x0, loadRest(bytes, i, length));
    }
    const svuint8_t x = sveor_u8_x(all8, sveor_u8_x(all8, x0, x1), sveor_u8_x(all8, x2, x3));
    return static_cast<NativeWord>(sveorv_u64(svptrue_b64(), svreinterpret_u64_u8(x)));
}

unsigned sveVectorBytes()
{
    return static_cast<unsigned>(svcntb());
}

} // namespace peers
