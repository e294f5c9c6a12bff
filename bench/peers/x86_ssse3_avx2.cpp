// The SIMD peers: the nibble lookup on SSSE3 and on AVX2, the AVX2
// Harley-Seal carry-save adder, and the read limit in 32-byte vectors. Written from the
// published methods (W. Mula, N. Kurz, D. Lemire, "Faster Population Counts
// Using AVX2 Instructions", Computer Journal 61(1), 2018).
//
// Every function that uses vector instructions carries its target attribute;
// the helpers it calls are forced inline so that they are compiled for that
// target too. The AVX2 counts read a buffer's last bytes by a last vector
// that ends with the buffer and overlaps the vectors before it, the bytes
// already counted masked off; a buffer shorter than a vector, and the SSSE3
// lookup's bytes after its last whole vector, go through countTail, a scalar
// SWAR count.
//
// None aligns its loads to the vector: a 32-byte load splits a cache line at
// most every other vector, and these counts are bound by their vector
// instructions, five to seven a vector, not by their loads (the AVX2 lookup
// at 16 bytes past a cache line ran at the rate from its start on an AMD EPYC
// Zen 5 guest).
#include "isa.h"
#include "peers.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace peers {
namespace {

// A byte lane gains at most 8 from one vector's byte counts, so it may take
// the counts of 31 vectors (248) before it must be summed into wider lanes.
// The lookups take 28, a whole number of their rounds of four, and the AVX2
// lookup's first batch one more, its last vector.
constexpr std::size_t kLookupBatch = 28;
static_assert((kLookupBatch + 1) * 8 <= 255 && kLookupBatch % 4 == 0, "a batch's byte counts must fit a byte");

// The bits of a word, by SWAR: each pair's, nibble's and byte's count added
// in place, then the bytes summed by one multiply into the top byte. Forced
// inline, as every helper of a peer, so that no call runs in a timed count.
PEERS_ALWAYS_INLINE NativeWord swarCount(WordForm x)
{
    constexpr WordForm kAll = ~WordForm{0};
    constexpr WordForm kPairs = kAll / 3, kNibbles = kAll / 15 * 3, kBytes = kAll / 255 * 15, kOnes = kAll / 255;
    x -= (x >> 1) & kPairs;
    x = (x & kNibbles) + ((x >> 2) & kNibbles);
    x = (x + (x >> 4)) & kBytes;
    return static_cast<NativeWord>((x * kOnes) >> (8 * (sizeof x - 1)));
}

// The count of the word at p, its first `skip` bytes shifted out: its
// low-order ones, since x86 is little-endian.
PEERS_ALWAYS_INLINE NativeWord countWord(const unsigned char* p, std::size_t skip)
{
    WordForm word;
    std::memcpy(&word, p, sizeof word);
    return swarCount(static_cast<WordForm>(word >> (8 * skip)));
}

// Fewer bytes than a vector holds: whole words, then the last bytes by a last
// word that ends with them and overlaps the words counted, or singly where
// there is no whole word.
PEERS_ALWAYS_INLINE NativeWord countTail(const unsigned char* bytes, std::size_t length)
{
    const std::size_t words = length / kWordBytes;
    const std::size_t rest = length % kWordBytes;
    NativeWord sum = 0;
    for (std::size_t i = 0; i < words; ++i) {
        sum += countWord(bytes + i * kWordBytes, 0);
    }
    if (words == 0) {
        for (std::size_t i = 0; i < rest; ++i) {
            sum += swarCount(bytes[i]);
        }
    } else if (rest != 0) {
        sum += countWord(bytes + length - kWordBytes, kWordBytes - rest);
    }
    return sum;
}

// ---------------------------------------------------------------------------
// SSSE3: 16-byte vectors
// ---------------------------------------------------------------------------

// The count of each byte, as the counts of its two nibbles looked up by
// PSHUFB in a 16-entry table.
PEERS_ALWAYS_INLINE PEERS_TARGET("ssse3") __m128i byteCounts128(__m128i v)
{
    const __m128i table = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m128i low4 = _mm_set1_epi8(0x0f);
    const __m128i low = _mm_and_si128(v, low4);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
    return _mm_add_epi8(_mm_shuffle_epi8(table, low), _mm_shuffle_epi8(table, high));
}

PEERS_ALWAYS_INLINE PEERS_TARGET("ssse3") __m128i load128(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The sum of the two 64-bit lanes, as a native word.
PEERS_ALWAYS_INLINE PEERS_TARGET("ssse3") NativeWord laneSum(__m128i lanes64)
{
    return lowLane(_mm_add_epi64(lanes64, _mm_unpackhi_epi64(lanes64, lanes64)));
}

// ---------------------------------------------------------------------------
// AVX2: 32-byte vectors
// ---------------------------------------------------------------------------

PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") __m256i byteCounts256(__m256i v)
{
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, //
                                           0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low4 = _mm256_set1_epi8(0x0f);
    const __m256i low = _mm256_and_si256(v, low4);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
    return _mm256_add_epi8(_mm256_shuffle_epi8(table, low), _mm256_shuffle_epi8(table, high));
}

// The bit count of each 64-bit lane: the byte counts summed by PSADBW.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") __m256i laneCounts256(__m256i v)
{
    return _mm256_sad_epu8(byteCounts256(v), _mm256_setzero_si256());
}

PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") __m256i load256(const unsigned char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The sum of the four 64-bit lanes, as a native word: the halves added, then
// the two lanes left.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") NativeWord laneSum(__m256i lanes64)
{
    return laneSum(_mm_add_epi64(_mm256_castsi256_si128(lanes64), _mm256_extracti128_si256(lanes64, 1)));
}

// The last vector of a region of `length` bytes, length >= 32, that ends at
// `end`: the load ends there too, and of its bytes only the last
// (length - 1) % 32 + 1 are kept, those that the region's whole vectors before
// it do not hold. The mask is 32 bytes of a table of 32 zeros and 32 ones.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") __m256i loadLast256(const unsigned char* end, std::size_t length)
{
    alignas(64) static constexpr unsigned char kZerosThenOnes[64] = {
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return _mm256_and_si256(load256(end - 32), load256(kZerosThenOnes + (length - 1) % 32 + 1));
}

// `length` bytes, length >= 32, by the lookup: the whole vectors and the last
// one (loadLast256), whose byte counts start the first batch; the counts in
// 64-bit lanes. Four vectors a round, so that the loop's own instructions
// take little of the time; a batch holds the counts of 29 vectors at most.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") __m256i lookupVectors256(const unsigned char* bytes, std::size_t length)
{
    const std::size_t vectors = (length - 1) / 32;
    __m256i counts = byteCounts256(loadLast256(bytes + length, length));
    __m256i sums = _mm256_setzero_si256();
    std::size_t i = 0;
    for (;;) {
        const std::size_t end = i + std::min(vectors - i, kLookupBatch);
        for (; i + 4 <= end; i += 4) {
            const unsigned char* p = bytes + 32 * i;
            const __m256i pair01 = _mm256_add_epi8(byteCounts256(load256(p)), byteCounts256(load256(p + 32)));
            const __m256i pair23 = _mm256_add_epi8(byteCounts256(load256(p + 64)), byteCounts256(load256(p + 96)));
            counts = _mm256_add_epi8(counts, _mm256_add_epi8(pair01, pair23));
        }
        for (; i < end; ++i) {
            counts = _mm256_add_epi8(counts, byteCounts256(load256(bytes + 32 * i)));
        }
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counts, _mm256_setzero_si256()));
        if (i == vectors) {
            return sums;
        }
        counts = _mm256_setzero_si256();
    }
}

// The AVX2 lookup's count: a buffer shorter than a vector by countTail.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") NativeWord lookupCount256(const unsigned char* bytes, std::size_t length)
{
    return length < 32 ? countTail(bytes, length) : laneSum(lookupVectors256(bytes, length));
}

// The carry-save adder: adds the bits a, b and c of every position into a
// sum bit (low) and a carry bit (high), so high:low = a + b + c.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") void csa(__m256i& high, __m256i& low, __m256i a, __m256i b, __m256i c)
{
    const __m256i u = _mm256_xor_si256(a, b);
    high = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(u, c));
    low = _mm256_xor_si256(u, c);
}

// The running vectors of the Harley-Seal count: bit j of `ones`, `twos`,
// `fours` and `eights` is one binary digit, of weight 1, 2, 4 and 8, of the
// number of set bits so far at bit position j of a vector; `sixteens` holds
// the bit counts, in 64-bit lanes, of the carries out of `eights`.
// No member initialisers: a constructor would be compiled without AVX.
struct HarleySealState {
    __m256i ones, twos, fours, eights, sixteens;
};

// Adds 16 vectors: 15 carry-save adders and one lookup. The running vector
// enters each adder as c, the last operand, so that its own chain through a
// block is one XOR per adder: a block then waits 8 cycles, not 16, on the
// one before.
PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") void harleySealBlock(HarleySealState& s, const unsigned char* p)
{
    __m256i twosA, twosB, foursA, foursB, eightsA, eightsB, sixteens;
    csa(twosA, s.ones, load256(p + 0 * 32), load256(p + 1 * 32), s.ones);
    csa(twosB, s.ones, load256(p + 2 * 32), load256(p + 3 * 32), s.ones);
    csa(foursA, s.twos, twosA, twosB, s.twos);
    csa(twosA, s.ones, load256(p + 4 * 32), load256(p + 5 * 32), s.ones);
    csa(twosB, s.ones, load256(p + 6 * 32), load256(p + 7 * 32), s.ones);
    csa(foursB, s.twos, twosA, twosB, s.twos);
    csa(eightsA, s.fours, foursA, foursB, s.fours);
    csa(twosA, s.ones, load256(p + 8 * 32), load256(p + 9 * 32), s.ones);
    csa(twosB, s.ones, load256(p + 10 * 32), load256(p + 11 * 32), s.ones);
    csa(foursA, s.twos, twosA, twosB, s.twos);
    csa(twosA, s.ones, load256(p + 12 * 32), load256(p + 13 * 32), s.ones);
    csa(twosB, s.ones, load256(p + 14 * 32), load256(p + 15 * 32), s.ones);
    csa(foursB, s.twos, twosA, twosB, s.twos);
    csa(eightsB, s.fours, foursA, foursB, s.fours);
    csa(sixteens, s.eights, eightsA, eightsB, s.eights);
    s.sixteens = _mm256_add_epi64(s.sixteens, laneCounts256(sixteens));
}

} // namespace

PEERS_TARGET("ssse3") NativeWord ssse3Lookup(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t vectors = length / 16;
    __m128i sums = _mm_setzero_si128();
    std::size_t i = 0;
    while (i < vectors) {
        const std::size_t end = i + std::min(vectors - i, kLookupBatch);
        __m128i counts = _mm_setzero_si128();
        for (; i + 4 <= end; i += 4) {
            const unsigned char* p = bytes + 16 * i;
            const __m128i pair01 = _mm_add_epi8(byteCounts128(load128(p)), byteCounts128(load128(p + 16)));
            const __m128i pair23 = _mm_add_epi8(byteCounts128(load128(p + 32)), byteCounts128(load128(p + 48)));
            counts = _mm_add_epi8(counts, _mm_add_epi8(pair01, pair23));
        }
        for (; i < end; ++i) {
            counts = _mm_add_epi8(counts, byteCounts128(load128(bytes + 16 * i)));
        }
        sums = _mm_add_epi64(sums, _mm_sad_epu8(counts, _mm_setzero_si128()));
    }
    return laneSum(sums) + countTail(bytes + 16 * vectors, length % 16);
}

PEERS_TARGET("avx2") NativeWord avx2Lookup(const void* data, NativeWord length)
{
    return lookupCount256(static_cast<const unsigned char*>(data), length);
}

// Blocks of 16 vectors through a tree of carry-save adders (HarleySealState),
// two blocks a round; a buffer shorter than a block by the lookup alone, which
// the adders' final counts would outweigh. After the blocks, one vector of
// byte counts takes those of the running vectors, each weighted by its digit
// (8 x 8 + 4 x 8 + 2 x 8 + 8 = 120 at most), and those of the whole vectors
// after the last block and of the last one (16 x 8 = 128 at most): 248 fit a
// byte, and one sum of absolute differences adds them all.
PEERS_TARGET("avx2") NativeWord avx2HarleySeal(const void* data, NativeWord length)
{
    constexpr std::size_t kBlockBytes = 16 * 32;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (length < kBlockBytes) {
        return lookupCount256(bytes, length);
    }
    const std::size_t blocks = length / kBlockBytes;
    const __m256i zero = _mm256_setzero_si256();
    HarleySealState s{zero, zero, zero, zero, zero};
    std::size_t b = 0;
    for (; b + 2 <= blocks; b += 2) {
        harleySealBlock(s, bytes + b * kBlockBytes);
        harleySealBlock(s, bytes + (b + 1) * kBlockBytes);
    }
    if (b < blocks) {
        harleySealBlock(s, bytes + b * kBlockBytes);
    }
    // Twice the counts so far and the next digit's: eights, fours, twos, ones.
    __m256i counts = byteCounts256(s.eights);
    counts = _mm256_add_epi8(_mm256_add_epi8(counts, counts), byteCounts256(s.fours));
    counts = _mm256_add_epi8(_mm256_add_epi8(counts, counts), byteCounts256(s.twos));
    counts = _mm256_add_epi8(_mm256_add_epi8(counts, counts), byteCounts256(s.ones));
    const std::size_t done = blocks * kBlockBytes;
    if (length > done) {
        const std::size_t rest = length - done;
        counts = _mm256_add_epi8(counts, byteCounts256(loadLast256(bytes + length, rest)));
        for (std::size_t i = 0; i < (rest - 1) / 32; ++i) {
            counts = _mm256_add_epi8(counts, byteCounts256(load256(bytes + done + 32 * i)));
        }
    }
    const __m256i total = _mm256_add_epi64(_mm256_slli_epi64(s.sixteens, 4), _mm256_sad_epu8(counts, zero));
    return laneSum(total);
}

// The XOR of the four 64-bit lanes of v, whose byte k holds the buffer's
// bytes j with (j + shift) % 8 == k, as the native word whose byte
// j % kWordBytes holds them (as foldLanes in x86_avx512.cpp).
PEERS_ALWAYS_INLINE PEERS_TARGET("avx2") NativeWord foldLanes256(__m256i v, unsigned shift)
{
    __m128i lanes = _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    lanes = _mm_xor_si128(lanes, _mm_unpackhi_epi64(lanes, lanes));
    if constexpr (kWordBits == 32) {
        lanes = _mm_xor_si128(lanes, _mm_srli_epi64(lanes, 32));
    }
    return std::rotr(lowLane(lanes), static_cast<int>(8 * (shift % kWordBytes)));
}

// Four accumulators, two loads into each per round, so that the XORs never
// wait on one another and only the loads set the pace; the last bytes by a
// last vector that ends with the buffer, as the AVX2 counts read them, whose
// byte k holds the buffer's byte length - 32 + k. Fewer than 32 bytes are
// read singly.
PEERS_TARGET("avx2") NativeWord readLimit256(const void* data, NativeWord length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (length < 32) {
        std::uint64_t folded = 0;
        for (std::size_t j = 0; j < length; ++j) {
            folded ^= std::uint64_t{bytes[j]} << (8 * (j % 8));
        }
        return static_cast<NativeWord>(kWordBits == 32 ? folded ^ (folded >> 32) : folded);
    }
    const std::size_t vectors = (length - 1) / 32; // whole, before the last
    __m256i x0 = _mm256_setzero_si256();
    __m256i x1 = _mm256_setzero_si256();
    __m256i x2 = _mm256_setzero_si256();
    __m256i x3 = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= vectors; i += 8) {
        const unsigned char* p = bytes + 32 * i;
        x0 = _mm256_xor_si256(x0, load256(p + 0 * 32));
        x1 = _mm256_xor_si256(x1, load256(p + 1 * 32));
        x2 = _mm256_xor_si256(x2, load256(p + 2 * 32));
        x3 = _mm256_xor_si256(x3, load256(p + 3 * 32));
        x0 = _mm256_xor_si256(x0, load256(p + 4 * 32));
        x1 = _mm256_xor_si256(x1, load256(p + 5 * 32));
        x2 = _mm256_xor_si256(x2, load256(p + 6 * 32));
        x3 = _mm256_xor_si256(x3, load256(p + 7 * 32));
    }
    for (; i < vectors; ++i) {
        x0 = _mm256_xor_si256(x0, load256(bytes + 32 * i));
    }
    const __m256i whole = _mm256_xor_si256(_mm256_xor_si256(x0, x1), _mm256_xor_si256(x2, x3));
    const auto lastShift = static_cast<unsigned>((0 - length) % 8);
    return foldLanes256(whole, 0) ^ foldLanes256(loadLast256(bytes + length, length), lastShift);
}

} // namespace peers
