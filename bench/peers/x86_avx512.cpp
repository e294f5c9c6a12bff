// The AVX-512 peers: VPOPCNTQ on 64-byte vectors, the Harley-Seal
// carry-save adder on 64-byte vectors, and the read limit's 64-byte loads.
// Written from the published methods (W. Mula, N. Kurz, D. Lemire, "Faster
// Population Counts Using AVX2 Instructions", Computer Journal 61(1), 2018,
// whose carry-save adder AVX-512's VPTERNLOGD computes in one instruction
// for the sum and one for the carry).
//
// Every function carries its target attribute, and its helpers are forced
// inline. The bytes after the last whole vector are read by one masked load,
// whose masked-out bytes are neither read nor able to fault: no scalar tail.
//
// This file alone holds them, so that its tests can compile it, as it is,
// against portable implementations of the intrinsics on CPUs without
// AVX-512 (see isa.h).
#include "isa.h"
#include "peers.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace peers {
namespace {

constexpr std::size_t kVectorBytes = 64;
constexpr std::uint64_t kAllBytes = ~std::uint64_t{0}; // a mask of every byte of a vector

PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f") __m512i load512(const unsigned char* p)
{
    return _mm512_loadu_si512(p);
}

// The first `length` bytes at p, length <= 64, then zeros: the mask's low
// `length` bits, 0 for length 0, when nothing is read. Without a branch, so
// that no length of a short buffer takes one more than another.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw") __m512i loadFirst512(const unsigned char* p, std::size_t length)
{
    const std::uint64_t mask = (kAllBytes >> ((0 - length) % kVectorBytes)) & (0 - std::uint64_t{length != 0});
    return _mm512_maskz_loadu_epi8(mask, p);
}

// The last bytes of a buffer of `length` bytes, length > 0, from p, where
// its last vector starts: (length - 1) % 64 + 1 of them, 1 to 64, then zeros.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw") __m512i loadLast512(const unsigned char* p, std::size_t length)
{
    return _mm512_maskz_loadu_epi8(kAllBytes >> ((0 - length) % kVectorBytes), p);
}

// The bytes from `bytes` to the next multiple of 64, in their places in the
// aligned vector that holds them, and zeros: the bytes before `bytes` are
// neither read nor able to fault. For a start that is not on a multiple of 64.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw") __m512i loadHead512(const unsigned char* bytes, std::size_t offset)
{
    return _mm512_maskz_loadu_epi8(kAllBytes << offset, bytes - offset);
}

// The count of each byte, as the counts of its two nibbles looked up by
// VPSHUFB in a 16-entry table, the same in each 16-byte lane.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw") __m512i byteCounts512(__m512i v)
{
    const __m512i table = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4));
    const __m512i low4 = _mm512_set1_epi8(0x0f);
    const __m512i low = _mm512_and_si512(v, low4);
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(v, 4), low4);
    return _mm512_add_epi8(_mm512_shuffle_epi8(table, low), _mm512_shuffle_epi8(table, high));
}

// The bit count of each 64-bit lane: the byte counts summed by VPSADBW.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw") __m512i laneCounts512(__m512i v)
{
    return _mm512_sad_epu8(byteCounts512(v), _mm512_setzero_si512());
}

// The carry-save adder: high:low = a + b + c at every bit position, the
// carry the majority of the three (truth table 0xE8), the sum their XOR
// (0x96). The sum is c's next value where c is the running vector, so it
// takes c's place as the instruction's first operand, which it overwrites:
// the running vector is then updated in place, without a copy.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f") void csa512(__m512i& high, __m512i& low, __m512i a, __m512i b, __m512i c)
{
    constexpr int kMajority = 0xE8, kOddParity = 0x96;
    high = _mm512_ternarylogic_epi32(a, b, c, kMajority);
    low = _mm512_ternarylogic_epi32(c, a, b, kOddParity);
}

// The running vectors of the Harley-Seal count, as for AVX2
// (x86_ssse3_avx2.cpp): one binary digit in each of ones to eights, and the
// 64-bit lane counts of the carries out of eights in sixteens.
struct HarleySealState512 {
    __m512i ones, twos, fours, eights, sixteens;
};

// Adds 16 vectors: 15 carry-save adders and one lookup, the running vector
// the last operand of each adder, as for AVX2.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw") void harleySealBlock512(HarleySealState512& s,
                                                                             const unsigned char* p)
{
    __m512i twosA, twosB, foursA, foursB, eightsA, eightsB, sixteens;
    csa512(twosA, s.ones, load512(p + 0 * 64), load512(p + 1 * 64), s.ones);
    csa512(twosB, s.ones, load512(p + 2 * 64), load512(p + 3 * 64), s.ones);
    csa512(foursA, s.twos, twosA, twosB, s.twos);
    csa512(twosA, s.ones, load512(p + 4 * 64), load512(p + 5 * 64), s.ones);
    csa512(twosB, s.ones, load512(p + 6 * 64), load512(p + 7 * 64), s.ones);
    csa512(foursB, s.twos, twosA, twosB, s.twos);
    csa512(eightsA, s.fours, foursA, foursB, s.fours);
    csa512(twosA, s.ones, load512(p + 8 * 64), load512(p + 9 * 64), s.ones);
    csa512(twosB, s.ones, load512(p + 10 * 64), load512(p + 11 * 64), s.ones);
    csa512(foursA, s.twos, twosA, twosB, s.twos);
    csa512(twosA, s.ones, load512(p + 12 * 64), load512(p + 13 * 64), s.ones);
    csa512(twosB, s.ones, load512(p + 14 * 64), load512(p + 15 * 64), s.ones);
    csa512(foursB, s.twos, twosA, twosB, s.twos);
    csa512(eightsB, s.fours, foursA, foursB, s.fours);
    csa512(sixteens, s.eights, eightsA, eightsB, s.eights);
    s.sixteens = _mm512_add_epi64(s.sixteens, laneCounts512(sixteens));
}

} // namespace

// The sum of the lanes of a vector of counts below 256 each, as one or two
// vectors' are: truncated to a byte each, which VPSADBW sums; half the
// instructions of the sum of 64-bit lanes.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw") NativeWord sumSmallLanes(__m512i counts)
{
    const __m128i sum = _mm_sad_epu8(_mm512_cvtepi64_epi8(counts), _mm_setzero_si128());
    return static_cast<NativeWord>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum)));
}

PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512vpopcntdq") __m512i count512(const unsigned char* p)
{
    return _mm512_popcnt_epi64(load512(p));
}

// Eight vectors into two sums, alternately.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512vpopcntdq") void count8Into2(__m512i& sum0, __m512i& sum1,
                                                                             const unsigned char* p)
{
    for (std::size_t i = 0; i < 8; i += 2) {
        sum0 = _mm512_add_epi64(sum0, count512(p + i * kVectorBytes));
        sum1 = _mm512_add_epi64(sum1, count512(p + (i + 1) * kVectorBytes));
    }
}

// Four vectors from p, one into each sum.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512vpopcntdq") void count4Into4(__m512i& sum0, __m512i& sum1,
                                                                             __m512i& sum2, __m512i& sum3,
                                                                             const unsigned char* p)
{
    sum0 = _mm512_add_epi64(sum0, count512(p + 0 * 64));
    sum1 = _mm512_add_epi64(sum1, count512(p + 1 * 64));
    sum2 = _mm512_add_epi64(sum2, count512(p + 2 * 64));
    sum3 = _mm512_add_epi64(sum3, count512(p + 3 * 64));
}

// The lane counts of `length` bytes from p, 64 < length <= 1024, added to
// `counts`: the whole vectors before the last 1 to 64 bytes, 1 to 15 of them,
// by the bits of their number, and the last bytes by a masked load, into
// four sums. No loop: the loop's set-up, its alignment padding and its exit
// cost a short buffer more than the branches on the bits.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw,avx512vpopcntdq") __m512i
    countUpTo16(const unsigned char* p, std::size_t length, __m512i counts)
{
    const std::size_t whole = (length - 1) / kVectorBytes;
    __m512i sum0 = counts;
    __m512i sum1 = _mm512_popcnt_epi64(loadLast512(p + kVectorBytes * whole, length));
    __m512i sum2 = _mm512_setzero_si512();
    __m512i sum3 = _mm512_setzero_si512();
    if (whole & 8) {
        count4Into4(sum0, sum1, sum2, sum3, p);
        count4Into4(sum0, sum1, sum2, sum3, p + 4 * kVectorBytes);
        p += 8 * kVectorBytes;
    }
    if (whole & 4) {
        count4Into4(sum0, sum1, sum2, sum3, p);
        p += 4 * kVectorBytes;
    }
    if (whole & 2) {
        sum0 = _mm512_add_epi64(sum0, count512(p + 0 * 64));
        sum1 = _mm512_add_epi64(sum1, count512(p + 1 * 64));
        p += 2 * kVectorBytes;
    }
    if (whole & 1) {
        sum2 = _mm512_add_epi64(sum2, count512(p));
    }
    return _mm512_add_epi64(_mm512_add_epi64(sum0, sum1), _mm512_add_epi64(sum2, sum3));
}

// Up to 128 bytes, one vector or two, the last by a masked load, and the sum
// of small lanes: no loop and no branch but the length's. Longer buffers
// first take the bytes before the next multiple of 64, so that no later load
// splits a cache line, then, up to 16 vectors, countUpTo16; beyond that
// whole vectors eight a round into two sums (the core loads two vectors a
// cycle on Zen 5 and Intel's AVX-512 cores, Zen 4 one as two 32-byte halves,
// and adds them with a one-cycle add), and countUpTo16 the rest. The
// branches are laid out so that a buffer of up to 64 bytes takes none, and
// a longer one takes one to reach its path. On an AMD EPYC Zen 5 guest, at
// 1.3 to 1.5 times the rate of the one loop and masked tail it replaced at
// 64 B and 100 B, 1.15 at 256 B and 1.1 at 1 KiB, in paired rounds
// (docs/peers-and-ceiling.md).
PEERS_TARGET("avx512f,avx512bw,avx512vpopcntdq") NativeWord avx512Vpopcnt(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (length <= 2 * kVectorBytes) {
        if (length <= kVectorBytes) {
            return sumSmallLanes(_mm512_popcnt_epi64(loadFirst512(bytes, length)));
        }
        return sumSmallLanes(_mm512_add_epi64(count512(bytes), _mm512_popcnt_epi64(loadLast512(bytes + 64, length))));
    }
    __m512i counts = _mm512_setzero_si512();
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(bytes) % kVectorBytes;
    if (offset != 0) {
        counts = _mm512_popcnt_epi64(loadHead512(bytes, offset));
        bytes += kVectorBytes - offset;
        length -= kVectorBytes - offset;
    }
    if (length <= 16 * kVectorBytes) [[likely]] {
        return static_cast<NativeWord>(_mm512_reduce_add_epi64(countUpTo16(bytes, length, counts)));
    }
    const std::size_t looped = (length - 1) / (16 * kVectorBytes) * (16 * kVectorBytes); // leaves 1 to 1024 bytes
    __m512i sum1 = _mm512_setzero_si512();
    for (const unsigned char* end = bytes + looped; bytes != end; bytes += 8 * kVectorBytes) {
        count8Into2(counts, sum1, bytes);
    }
    length -= looped;
    return static_cast<NativeWord>(_mm512_reduce_add_epi64(countUpTo16(bytes, length, _mm512_add_epi64(counts, sum1))));
}

// The byte counts, by the lookup, of the fewer than 16 whole vectors of
// `length` bytes from p and of their last bytes, by a masked load: 16 x 8 =
// 128 at most a byte.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw") __m512i lookupRest512(const unsigned char* p, std::size_t length)
{
    const std::size_t vectors = length / kVectorBytes;
    __m512i counts = byteCounts512(loadFirst512(p + kVectorBytes * vectors, length % kVectorBytes));
    for (std::size_t i = 0; i < vectors; ++i) {
        counts = _mm512_add_epi8(counts, byteCounts512(load512(p + kVectorBytes * i)));
    }
    return counts;
}

// Blocks of 16 vectors through the carry-save adders, one block a round:
// its 30 VPTERNLOGDs keep the vector units busy (two blocks a round ran a
// few per cent slower on a Zen 5 core). A buffer shorter than a block goes
// through the lookup alone, which the adders' final counts would outweigh.
// From 2 KiB on, the blocks start at the next multiple of 64, so that none of
// their loads splits a cache line: from 16 bytes past one every load did,
// and at 16 KiB the count ran at 0.66 of its rate from the line's start.
// Below that the vectors that the head leaves over a whole block, through
// the lookup, cost as much as the split loads. The head's bytes are counted
// after the blocks, by a sum of their own (the byte counts have no room for
// them), so that the loop holds no register for them.
// After the blocks one vector of byte counts takes the running vectors',
// each weighted by its digit (8 x 8 + 4 x 8 + 2 x 8 + 8 = 120 at most), and
// those of the vectors after the last block (lookupRest512, 128 at most):
// 248 fit a byte, and one sum of absolute differences adds them all.
PEERS_TARGET("avx512f,avx512bw") NativeWord avx512HarleySeal(const void* data, NativeWord length)
{
    constexpr std::size_t kBlockVectors = 16;
    constexpr std::size_t kBlockBytes = kBlockVectors * kVectorBytes;
    constexpr std::size_t kAlignFrom = 2 * kBlockBytes;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const __m512i zero = _mm512_setzero_si512();
    if (length < kBlockBytes) {
        return static_cast<NativeWord>(_mm512_reduce_add_epi64(_mm512_sad_epu8(lookupRest512(bytes, length), zero)));
    }
    const unsigned char* const start = bytes;
    const std::size_t head = length < kAlignFrom ? 0 : (0 - reinterpret_cast<std::uintptr_t>(bytes)) % kVectorBytes;
    bytes += head;
    length -= head;
    const std::size_t blocks = length / kBlockBytes;
    HarleySealState512 s{zero, zero, zero, zero, zero};
    for (std::size_t b = 0; b < blocks; ++b) {
        harleySealBlock512(s, bytes + b * kBlockBytes);
    }
    // Twice the counts so far and the next digit's: eights, fours, twos, ones.
    __m512i counts = byteCounts512(s.eights);
    counts = _mm512_add_epi8(_mm512_add_epi8(counts, counts), byteCounts512(s.fours));
    counts = _mm512_add_epi8(_mm512_add_epi8(counts, counts), byteCounts512(s.twos));
    counts = _mm512_add_epi8(_mm512_add_epi8(counts, counts), byteCounts512(s.ones));
    counts = _mm512_add_epi8(counts, lookupRest512(bytes + blocks * kBlockBytes, length % kBlockBytes));
    __m512i total = _mm512_add_epi64(_mm512_slli_epi64(s.sixteens, 4), _mm512_sad_epu8(counts, zero));
    if (head != 0) { // a buffer that starts on a line, and every one below kAlignFrom, has no head to count
        total = _mm512_add_epi64(total, _mm512_sad_epu8(byteCounts512(loadFirst512(start, head)), zero));
    }
    return static_cast<NativeWord>(_mm512_reduce_add_epi64(total));
}

// The XOR of the eight 64-bit lanes of v, whose byte k holds the buffer's
// bytes j with (j + shift) % 8 == k, as the native word whose byte
// j % kWordBytes holds them: the lanes folded in registers, on 32-bit targets
// down to 32 bits, then rotated right by `shift` bytes, modulo the word: the
// fold of a rotated word's halves is the rotation of its halves' fold.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f") NativeWord foldLanes(__m512i v, unsigned shift)
{
    const __m256i half = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    __m128i lanes = _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    lanes = _mm_xor_si128(lanes, _mm_unpackhi_epi64(lanes, lanes));
    if constexpr (kWordBits == 32) {
        lanes = _mm_xor_si128(lanes, _mm_srli_epi64(lanes, 32));
    }
    return std::rotr(lowLane(lanes), static_cast<int>(8 * (shift % kWordBytes)));
}

// Four vectors from p, one XORed into each accumulator.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f") void xor4Into4(__m512i& x0, __m512i& x1, __m512i& x2, __m512i& x3,
                                                           const unsigned char* p)
{
    x0 = _mm512_xor_si512(x0, load512(p + 0 * 64));
    x1 = _mm512_xor_si512(x1, load512(p + 1 * 64));
    x2 = _mm512_xor_si512(x2, load512(p + 2 * 64));
    x3 = _mm512_xor_si512(x3, load512(p + 3 * 64));
}

// The XOR of `length` bytes from p, 64 < length <= 1024, and of `folded`,
// loaded as countUpTo16 loads them. A copy of its shape, not one template
// for both: a function inlined into the read limit may not need VPOPCNTDQ,
// which the read limit does not.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx512f,avx512bw") __m512i
    xorUpTo16(const unsigned char* p, std::size_t length, __m512i folded)
{
    const std::size_t whole = (length - 1) / kVectorBytes;
    __m512i x0 = folded;
    __m512i x1 = loadLast512(p + kVectorBytes * whole, length);
    __m512i x2 = _mm512_setzero_si512();
    __m512i x3 = _mm512_setzero_si512();
    if (whole & 8) {
        xor4Into4(x0, x1, x2, x3, p);
        xor4Into4(x0, x1, x2, x3, p + 4 * kVectorBytes);
        p += 8 * kVectorBytes;
    }
    if (whole & 4) {
        xor4Into4(x0, x1, x2, x3, p);
        p += 4 * kVectorBytes;
    }
    if (whole & 2) {
        x0 = _mm512_xor_si512(x0, load512(p + 0 * 64));
        x1 = _mm512_xor_si512(x1, load512(p + 1 * 64));
        p += 2 * kVectorBytes;
    }
    if (whole & 1) {
        x2 = _mm512_xor_si512(x2, load512(p));
    }
    return _mm512_xor_si512(_mm512_xor_si512(x0, x1), _mm512_xor_si512(x2, x3));
}

// As readLimit256 (x86_ssse3_avx2.cpp), in 64-byte vectors read as
// avx512Vpopcnt reads them, so that wherever the buffer starts and whatever
// its length the limit reads as the fastest count does. A longer buffer's
// bytes lie in the lanes by their address, which the fold puts back in the
// buffer's order.
PEERS_TARGET("avx512f,avx512bw") NativeWord readLimit512(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (length <= 2 * kVectorBytes) {
        if (length <= kVectorBytes) {
            return foldLanes(loadFirst512(bytes, length), 0);
        }
        return foldLanes(_mm512_xor_si512(load512(bytes), loadLast512(bytes + 64, length)), 0);
    }
    const auto shift = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(bytes) % 8);
    __m512i folded = _mm512_setzero_si512();
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(bytes) % kVectorBytes;
    if (offset != 0) {
        folded = loadHead512(bytes, offset);
        bytes += kVectorBytes - offset;
        length -= kVectorBytes - offset;
    }
    if (length <= 16 * kVectorBytes) [[likely]] {
        return foldLanes(xorUpTo16(bytes, length, folded), shift);
    }
    // Four accumulators: an XOR takes its vector straight from its load, so
    // each one's chain waits on its loads, which from L2 on is long (two ran
    // at 0.8 of four's rate at 64 KiB and 256 KiB on an AMD EPYC Zen 5 guest).
    const std::size_t looped = (length - 1) / (16 * kVectorBytes) * (16 * kVectorBytes);
    __m512i x1 = _mm512_setzero_si512();
    __m512i x2 = _mm512_setzero_si512();
    __m512i x3 = _mm512_setzero_si512();
    for (const unsigned char* end = bytes + looped; bytes != end; bytes += 8 * kVectorBytes) {
        xor4Into4(folded, x1, x2, x3, bytes);
        xor4Into4(folded, x1, x2, x3, bytes + 4 * kVectorBytes);
    }
    folded = _mm512_xor_si512(_mm512_xor_si512(folded, x1), _mm512_xor_si512(x2, x3));
    return foldLanes(xorUpTo16(bytes, length - looped, folded), shift);
}

} // namespace peers
