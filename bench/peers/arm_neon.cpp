// The Advanced SIMD (NEON) peers: CNT on 16-byte vectors with its byte
// counts widened by pairwise adds, added as bytes, or summed by the dot
// product; the Harley-Seal carry-save adder on 16-byte vectors, with one
// running state and with two; and the read limit's 16-byte loads. Advanced
// SIMD is part of the AArch64 baseline (armv8-a), so nothing here needs a
// flag or a target attribute, and every AArch64 CPU runs it, but for the dot
// product's one peer, which has its own target (isa.h).
//
// The last bytes, fewer than a vector, are read by at most one load each of
// 8, 4, 2 and 1 bytes into a zeroed vector and counted there: no load reads
// past the buffer, and no library call is made on any length.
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

// The Word at p, as one load: a copy of a fixed size, which the compiler
// makes a load.
template <typename Word>
PEERS_ALWAYS_INLINE std::uint64_t loadWord(const unsigned char* p)
{
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The first `length` bytes at p, length < 16, then zeros; only those bytes
// are read. The bits of length say which of 8, 4, 2 and 1 bytes to load, in
// that order; byte j lands in byte j of the vector (AArch64 Linux is
// little-endian).
PEERS_ALWAYS_INLINE uint8x16_t loadFirst(const unsigned char* p, std::size_t length)
{
    const std::size_t at = length & 8;
    const std::uint64_t whole = at != 0 ? loadWord<std::uint64_t>(p) : 0;
    std::uint64_t part = 0;
    unsigned shift = 0;
    if ((length & 4) != 0) {
        part = loadWord<std::uint32_t>(p + at);
        shift = 32;
    }
    if ((length & 2) != 0) {
        part |= loadWord<std::uint16_t>(p + at + shift / 8) << shift;
        shift += 16;
    }
    if ((length & 1) != 0) {
        part |= std::uint64_t{p[at + shift / 8]} << shift;
    }
    return at != 0 ? vcombine_u8(vcreate_u8(whole), vcreate_u8(part)) : vcombine_u8(vcreate_u8(part), vcreate_u8(0));
}

// The bit count of each 64-bit lane: the byte counts of CNT, added pairwise
// into ever wider lanes.
PEERS_ALWAYS_INLINE uint64x2_t laneCounts(uint8x16_t v)
{
    return vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(vcntq_u8(v))));
}

// The bit counts of the last length % 16 bytes of a buffer, which start at
// p, in 64-bit lanes; nothing is read where there are none.
PEERS_ALWAYS_INLINE uint64x2_t countLast(const unsigned char* p, std::size_t length)
{
    const std::size_t rest = length % kVectorBytes;
    return rest != 0 ? laneCounts(loadFirst(p, rest)) : vdupq_n_u64(0);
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
// total): 15 x 3 + 4 = 49 vector instructions. The running vector enters
// each adder as c, so that its own chain through a block is one EOR per
// adder into it: eight EORs on `ones`.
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

// The count that a state holds: each running vector's bits at its weight.
PEERS_ALWAYS_INLINE uint64x2_t stateCount(const HarleySealState& s)
{
    uint64x2_t total = vshlq_n_u64(s.sixteens, 4);
    total = vaddq_u64(total, vshlq_n_u64(laneCounts(s.eights), 3));
    total = vaddq_u64(total, vshlq_n_u64(laneCounts(s.fours), 2));
    total = vaddq_u64(total, vshlq_n_u64(laneCounts(s.twos), 1));
    return vaddq_u64(total, laneCounts(s.ones));
}

PEERS_ALWAYS_INLINE HarleySealState emptyState()
{
    const uint8x16_t zero = vdupq_n_u8(0);
    return {zero, zero, zero, zero, vdupq_n_u64(0)};
}

// The whole vectors after the blocks, as neonVcnt counts them, and the last
// bytes: `rest` is where the blocks end.
PEERS_ALWAYS_INLINE uint64x2_t countAfterBlocks(const unsigned char* rest, std::size_t length)
{
    const std::size_t vectors = (length % kBlockBytes) / kVectorBytes;
    return vaddq_u64(countVectors(rest, vectors), countLast(rest + kVectorBytes * vectors, length));
}

// CNT's byte counts added as bytes: a byte lane gains at most 8 from one
// vector, so it may take 31 vectors (248) before it is widened. Four
// accumulators, one vector into each a round, so that an accumulator waits
// on one ADD a round; after kByteRounds rounds, or fewer at the end, the
// four are widened into the total.
constexpr std::size_t kByteRounds = 31;
static_assert(kByteRounds * 8 <= 0xFF, "a byte lane must hold the counts of a batch's vectors");

PEERS_ALWAYS_INLINE uint64x2_t widenBytes(uint8x16_t a0, uint8x16_t a1, uint8x16_t a2, uint8x16_t a3)
{
    uint16x8_t sum = vpaddlq_u8(a0);
    sum = vpadalq_u8(sum, a1);
    sum = vpadalq_u8(sum, a2);
    sum = vpadalq_u8(sum, a3);
    return vpaddlq_u32(vpaddlq_u16(sum));
}

// The dot product's accumulators: UDOT adds to a 32-bit lane the sum of
// four byte counts, at most 32 a vector. A batch of kDotRounds rounds, one
// vector into each of the four accumulators a round, is added up and widened
// into the total after it; the four lanes' sum must fit 32 bits.
constexpr std::size_t kDotRounds = std::size_t{1} << 24;
static_assert(kDotRounds * 32 * 4 <= 0xFFFFFFFF, "a batch's sums must fit a 32-bit lane");

} // namespace

NativeWord neonVcnt(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t vectors = length / kVectorBytes;
    const uint64x2_t total = vaddq_u64(countVectors(bytes, vectors), countLast(bytes + kVectorBytes * vectors, length));
    return static_cast<NativeWord>(vaddvq_u64(total));
}

NativeWord neonCntAdd(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t vectors = length / kVectorBytes;
    uint64x2_t total = vdupq_n_u64(0);
    std::size_t i = 0;
    while (vectors - i >= 4) {
        const std::size_t left = (vectors - i) / 4;
        const std::size_t rounds = left < kByteRounds ? left : kByteRounds;
        uint8x16_t a0 = vdupq_n_u8(0), a1 = a0, a2 = a0, a3 = a0;
        for (std::size_t r = 0; r < rounds; ++r, i += 4) {
            const unsigned char* q = bytes + kVectorBytes * i;
            a0 = vaddq_u8(a0, vcntq_u8(load(q + 0 * 16)));
            a1 = vaddq_u8(a1, vcntq_u8(load(q + 1 * 16)));
            a2 = vaddq_u8(a2, vcntq_u8(load(q + 2 * 16)));
            a3 = vaddq_u8(a3, vcntq_u8(load(q + 3 * 16)));
        }
        total = vaddq_u64(total, widenBytes(a0, a1, a2, a3));
    }
    for (; i < vectors; ++i) {
        total = vaddq_u64(total, laneCounts(load(bytes + kVectorBytes * i)));
    }
    total = vaddq_u64(total, countLast(bytes + kVectorBytes * vectors, length));
    return static_cast<NativeWord>(vaddvq_u64(total));
}

// As neonCntAdd, with each vector's byte counts summed into 32-bit lanes by
// UDOT against a vector of ones, so that no widening stands in the loop.
PEERS_DOTPROD_TARGET NativeWord neonUdot(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t vectors = length / kVectorBytes;
    const uint8x16_t ones = vdupq_n_u8(1);
    uint64x2_t total = vdupq_n_u64(0);
    std::size_t i = 0;
    while (vectors - i >= 4) {
        const std::size_t left = (vectors - i) / 4;
        const std::size_t rounds = left < kDotRounds ? left : kDotRounds;
        uint32x4_t s0 = vdupq_n_u32(0), s1 = s0, s2 = s0, s3 = s0;
        for (std::size_t r = 0; r < rounds; ++r, i += 4) {
            const unsigned char* q = bytes + kVectorBytes * i;
            PEERS_UDOT(s0, vcntq_u8(load(q + 0 * 16)), ones);
            PEERS_UDOT(s1, vcntq_u8(load(q + 1 * 16)), ones);
            PEERS_UDOT(s2, vcntq_u8(load(q + 2 * 16)), ones);
            PEERS_UDOT(s3, vcntq_u8(load(q + 3 * 16)), ones);
        }
        total = vpadalq_u32(total, vaddq_u32(vaddq_u32(s0, s1), vaddq_u32(s2, s3)));
    }
    for (; i < vectors; ++i) {
        total = vaddq_u64(total, laneCounts(load(bytes + kVectorBytes * i)));
    }
    total = vaddq_u64(total, countLast(bytes + kVectorBytes * vectors, length));
    return static_cast<NativeWord>(vaddvq_u64(total));
}

// Blocks of 16 vectors through the carry-save adders, one block a round. The
// whole vectors after the last block go through CNT as neonVcnt counts them,
// and so do the last bytes.
NativeWord neonHarleySeal(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t blocks = length / kBlockBytes;
    HarleySealState s = emptyState();
    for (std::size_t b = 0; b < blocks; ++b) {
        harleySealBlock(s, bytes + b * kBlockBytes);
    }
    const uint64x2_t total = vaddq_u64(stateCount(s), countAfterBlocks(bytes + blocks * kBlockBytes, length));
    return static_cast<NativeWord>(vaddvq_u64(total));
}

// As neonHarleySeal, with two states, each taking every other block: two
// blocks a round, whose adders are independent, so that each running `ones`
// waits on 8 EORs per two blocks, and a wide core can issue both chains at
// once. A last odd block goes to the first state.
NativeWord neonHarleySealTwoStates(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t blocks = length / kBlockBytes;
    HarleySealState a = emptyState();
    HarleySealState b = emptyState();
    std::size_t block = 0;
    for (; block + 2 <= blocks; block += 2) {
        harleySealBlock(a, bytes + block * kBlockBytes);
        harleySealBlock(b, bytes + (block + 1) * kBlockBytes);
    }
    if (block < blocks) {
        harleySealBlock(a, bytes + block * kBlockBytes);
    }
    uint64x2_t total = vaddq_u64(stateCount(a), stateCount(b));
    total = vaddq_u64(total, countAfterBlocks(bytes + blocks * kBlockBytes, length));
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
    if (length % kVectorBytes != 0) {
        x1 = veorq_u8(x1, loadFirst(bytes + kVectorBytes * vectors, length % kVectorBytes));
    }
    const uint64x2_t lanes = vreinterpretq_u64_u8(veorq_u8(veorq_u8(x0, x1), veorq_u8(x2, x3)));
    return static_cast<NativeWord>(vgetq_lane_u64(lanes, 0) ^ vgetq_lane_u64(lanes, 1));
}

} // namespace peers
