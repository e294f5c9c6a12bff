// The Advanced SIMD (NEON) peers: CNT on 16-byte vectors with its byte
// counts widened by pairwise adds, the Harley-Seal carry-save adder on
// 16-byte vectors, and the read limit's 16-byte loads. Advanced SIMD is part
// of the AArch64 baseline (armv8-a), so nothing here needs a flag or a
// target attribute, and every AArch64 CPU runs it.
//
// The last bytes, fewer than a vector, are copied into a zeroed vector and
// counted there: no load reads past the buffer.
#include "isa.h"
#include "peers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace peers {
namespace {

constexpr std::size_t kVectorBytes = 16;

// A 16-bit lane of a pairwise-add accumulator gains at most 16 from one
// vector (two byte counts of at most 8), and the eight accumulators are added
// together once a batch is done, so a batch may hold 65535 / 16 vectors, in
// whole rounds of eight.
constexpr std::size_t kRoundVectors = 8;
constexpr std::size_t kBatchVectors = 4088;
static_assert(kBatchVectors * 16 <= 0xFFFF && kBatchVectors % kRoundVectors == 0,
              "a batch's pairwise sums must fit 16 bits");

PEERS_ALWAYS_INLINE uint8x16_t load(const unsigned char* p)
{
    return vld1q_u8(p);
}

// The first `length` bytes at p, length < 16, then zeros; only those bytes
// are read.
PEERS_ALWAYS_INLINE uint8x16_t loadFirst(const unsigned char* p, std::size_t length)
{
    unsigned char last[kVectorBytes] = {};
    std::memcpy(last, p, length);
    return vld1q_u8(last);
}

// The bit count of each 64-bit lane: the byte counts of CNT, added pairwise
// into ever wider lanes.
PEERS_ALWAYS_INLINE uint64x2_t laneCounts(uint8x16_t v)
{
    return vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(vcntq_u8(v))));
}

// `vectors` whole vectors at p by CNT, in 64-bit lanes. Eight vectors a
// round, each into an accumulator of its own by UADALP, which widens the byte
// counts to 16 bits as it adds them: a round's only loop-carried chain is one
// UADALP per accumulator.
PEERS_ALWAYS_INLINE uint64x2_t countVectors(const unsigned char* p, std::size_t vectors)
{
    uint64x2_t total = vdupq_n_u64(0);
    std::size_t i = 0;
    while (i < vectors) {
        const std::size_t left = vectors - i;
        const std::size_t end = i + (left < kBatchVectors ? left : kBatchVectors);
        uint16x8_t a0 = vdupq_n_u16(0), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (; i + kRoundVectors <= end; i += kRoundVectors) {
            const unsigned char* q = p + kVectorBytes * i;
            a0 = vpadalq_u8(a0, vcntq_u8(load(q + 0 * 16)));
            a1 = vpadalq_u8(a1, vcntq_u8(load(q + 1 * 16)));
            a2 = vpadalq_u8(a2, vcntq_u8(load(q + 2 * 16)));
            a3 = vpadalq_u8(a3, vcntq_u8(load(q + 3 * 16)));
            a4 = vpadalq_u8(a4, vcntq_u8(load(q + 4 * 16)));
            a5 = vpadalq_u8(a5, vcntq_u8(load(q + 5 * 16)));
            a6 = vpadalq_u8(a6, vcntq_u8(load(q + 6 * 16)));
            a7 = vpadalq_u8(a7, vcntq_u8(load(q + 7 * 16)));
        }
        for (; i < end; ++i) {
            a0 = vpadalq_u8(a0, vcntq_u8(load(p + kVectorBytes * i)));
        }
        const uint16x8_t sum =
            vaddq_u16(vaddq_u16(vaddq_u16(a0, a1), vaddq_u16(a2, a3)), vaddq_u16(vaddq_u16(a4, a5), vaddq_u16(a6, a7)));
        total = vpadalq_u32(total, vpaddlq_u16(sum));
    }
    return total;
}

// The carry-save adder: adds the bits a, b and c of every position into a
// sum bit (low) and a carry bit (high), so high:low = a + b + c. Where a and b
// differ the carry is c, where they agree it is a: one bitwise select (BSL,
// or BIT or BIF as the registers fall). Clang, seeing that u is a ^ b, would
// rewrite the select as (a & b) | (u & c), three instructions for one, and
// 90 instructions a block for 65; so it is not shown where u comes from.
PEERS_ALWAYS_INLINE void csa(uint8x16_t& high, uint8x16_t& low, uint8x16_t a, uint8x16_t b, uint8x16_t c)
{
    uint8x16_t u = veorq_u8(a, b);
    PEERS_HIDE_ORIGIN(u);
    high = vbslq_u8(u, c, a);
    low = veorq_u8(u, c);
}

// The running vectors of the Harley-Seal count, as on x86
// (x86_ssse3_avx2.cpp): bit j of `ones`, `twos`, `fours` and `eights` is one
// binary digit, of weight 1, 2, 4 and 8, of the number of set bits so far at
// bit position j of a vector; `sixteens` holds the bit counts, in 64-bit
// lanes, of the carries out of `eights`.
struct HarleySealState {
    uint8x16_t ones, twos, fours, eights;
    uint64x2_t sixteens;
};

constexpr std::size_t kBlockVectors = 16;
constexpr std::size_t kBlockBytes = kBlockVectors * kVectorBytes;

// Adds 16 vectors: 15 carry-save adders of three instructions each, and the
// count of the sixteens (CNT, two widening pairwise adds and UADALP into the
// total): 15 x 3 + 4 = 49 vector instructions. The running vector enters each adder as c, so that its own chain
// through a block is one EOR per adder into it: eight EORs on `ones`.
PEERS_ALWAYS_INLINE void harleySealBlock(HarleySealState& s, const unsigned char* p)
{
    uint8x16_t twosA, twosB, foursA, foursB, eightsA, eightsB, sixteens;
    csa(twosA, s.ones, load(p + 0 * 16), load(p + 1 * 16), s.ones);
    csa(twosB, s.ones, load(p + 2 * 16), load(p + 3 * 16), s.ones);
    csa(foursA, s.twos, twosA, twosB, s.twos);
    csa(twosA, s.ones, load(p + 4 * 16), load(p + 5 * 16), s.ones);
    csa(twosB, s.ones, load(p + 6 * 16), load(p + 7 * 16), s.ones);
    csa(foursB, s.twos, twosA, twosB, s.twos);
    csa(eightsA, s.fours, foursA, foursB, s.fours);
    csa(twosA, s.ones, load(p + 8 * 16), load(p + 9 * 16), s.ones);
    csa(twosB, s.ones, load(p + 10 * 16), load(p + 11 * 16), s.ones);
    csa(foursA, s.twos, twosA, twosB, s.twos);
    csa(twosA, s.ones, load(p + 12 * 16), load(p + 13 * 16), s.ones);
    csa(twosB, s.ones, load(p + 14 * 16), load(p + 15 * 16), s.ones);
    csa(foursB, s.twos, twosA, twosB, s.twos);
    csa(eightsB, s.fours, foursA, foursB, s.fours);
    csa(sixteens, s.eights, eightsA, eightsB, s.eights);
    s.sixteens = vpadalq_u32(s.sixteens, vpaddlq_u16(vpaddlq_u8(vcntq_u8(sixteens))));
}

} // namespace

NativeWord neonVcnt(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t vectors = length / kVectorBytes;
    uint64x2_t total = countVectors(bytes, vectors);
    total = vaddq_u64(total, laneCounts(loadFirst(bytes + kVectorBytes * vectors, length % kVectorBytes)));
    return static_cast<NativeWord>(vaddvq_u64(total));
}

// Blocks of 16 vectors through the carry-save adders, one block a round. The
// whole vectors after the last block go through CNT as neonVcnt counts them,
// and so do the last bytes.
NativeWord neonHarleySeal(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t blocks = length / kBlockBytes;
    const uint8x16_t zero = vdupq_n_u8(0);
    HarleySealState s{zero, zero, zero, zero, vdupq_n_u64(0)};
    for (std::size_t b = 0; b < blocks; ++b) {
        harleySealBlock(s, bytes + b * kBlockBytes);
    }
    uint64x2_t total = vshlq_n_u64(s.sixteens, 4);
    total = vaddq_u64(total, vshlq_n_u64(laneCounts(s.eights), 3));
    total = vaddq_u64(total, vshlq_n_u64(laneCounts(s.fours), 2));
    total = vaddq_u64(total, vshlq_n_u64(laneCounts(s.twos), 1));
    total = vaddq_u64(total, laneCounts(s.ones));
    const unsigned char* rest = bytes + blocks * kBlockBytes;
    const std::size_t vectors = (length % kBlockBytes) / kVectorBytes;
    total = vaddq_u64(total, countVectors(rest, vectors));
    total = vaddq_u64(total, laneCounts(loadFirst(rest + kVectorBytes * vectors, length % kVectorBytes)));
    return static_cast<NativeWord>(vaddvq_u64(total));
}

// Four accumulators, one 16-byte load into each per round: 64 bytes a round,
// and the EORs never wait on one another.
NativeWord readLimitNeon(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t vectors = length / kVectorBytes;
    uint8x16_t x0 = vdupq_n_u8(0), x1 = x0, x2 = x0, x3 = x0;
    std::size_t i = 0;
    for (; i + 4 <= vectors; i += 4) {
        const unsigned char* p = bytes + kVectorBytes * i;
        x0 = veorq_u8(x0, load(p + 0 * 16));
        x1 = veorq_u8(x1, load(p + 1 * 16));
        x2 = veorq_u8(x2, load(p + 2 * 16));
        x3 = veorq_u8(x3, load(p + 3 * 16));
    }
    for (; i < vectors; ++i) {
        x0 = veorq_u8(x0, load(bytes + kVectorBytes * i));
    }
    // The last bytes start on a multiple of 16, so their byte j lands in byte j % 8 of a lane.
    x1 = veorq_u8(x1, loadFirst(bytes + kVectorBytes * vectors, length % kVectorBytes));
    const uint64x2_t lanes = vreinterpretq_u64_u8(veorq_u8(veorq_u8(x0, x1), veorq_u8(x2, x3)));
    return static_cast<NativeWord>(vgetq_lane_u64(lanes, 0) ^ vgetq_lane_u64(lanes, 1));
}

} // namespace peers
