/*
 * Checks the byte-counting drivers against a reference count, on each kernel of the type list and
 * then on the block-accumulating counter. The typed tests fill an aligned buffer, take the drivers
 * for one kernel from driversOn and run them over lengths chosen around word and group boundaries.
 * Known patterns are also compared with literal totals, so a mistake in the reference cannot hide
 * one in a driver. The later tests aim at the places where the block counter closes a block or its
 * total outgrows 32 bits.
 */
#include "kernel_types.h"
#include "reference.h"
#include "routines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

constexpr NativeWord W = kWordBytes;

// Lengths that reach every path of the drivers at either width: bytes only,
// words plus bytes, no whole group (2W - 1 leaves the two-word driver none and
// 4W - 1 the four-word driver: 15 and 31 on 64-bit targets, 7 and 15 on
// 32-bit ones), groups plus every remainder.
const std::vector<NativeWord> kLengths = {0,         1,     W - 1,     W,     W + 1,     2 * W - 1, 2 * W,
                                          3 * W - 1, 3 * W, 4 * W - 1, 4 * W, 4 * W + 1, 5 * W + 3, 7 * W + 1,
                                          8 * W + 3, 13,    100,       1021,  16383,     16384};

// Must be at least the largest entry of kLengths, since one buffer of this size serves every
// length.
constexpr NativeWord kMaxLength = 16384;

// SetUp comes from KernelFixture, which skips kernels this CPU cannot run. An override here would
// have to call it, or a POPCNT kernel could execute an illegal instruction.
template <class Kernel>
class DriverTest : public reference::KernelFixture<Kernel> {
protected:
    // Every driver on this kernel must give the reference count for every length.
    void expectReferenceCounts(reference::AlignedBytes& bytes)
    {
        for (const Routine& driver : driversOn<Kernel>()) {
            for (const NativeWord length : kLengths) {
                // Stops before a driver reads past the buffer. A failed ASSERT leaves this helper
                // only, and the calling test carries on.
                ASSERT_LE(length, bytes.size());
                EXPECT_EQ(driver.fn(bytes.data(), length), reference::countBytes(bytes.data(), length))
                    << driver.name << ", length " << length;
            }
        }
    }
};

TYPED_TEST_SUITE(DriverTest, reference::AllKernelTypes, reference::KernelNames);

TYPED_TEST(DriverTest, RandomBytesMatchReference)
{
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        reference::AlignedBytes bytes(kMaxLength);
        bytes.randomize(seed);
        this->expectReferenceCounts(bytes);
    }
}

TYPED_TEST(DriverTest, AllOnesCountEightPerByte)
{
    reference::AlignedBytes bytes(kMaxLength, 0xFF);
    this->expectReferenceCounts(bytes);
    // 16384 bytes of 0xFF give 131072, a total that does not depend on the reference.
    EXPECT_EQ(mpopcnt_array_4loop<TypeParam>(bytes.data(), kMaxLength), 8 * kMaxLength);
}

TYPED_TEST(DriverTest, TopBitOfEveryLeftoverByteCounts)
{
    // A leftover byte of 0x80 sign-extended to 32 bits would count 25 instead of 1.
    reference::AlignedBytes bytes(kMaxLength, 0x80);
    this->expectReferenceCounts(bytes);
    for (const Routine& driver : driversOn<TypeParam>()) {
        // One whole word and one leftover byte, each byte with one bit set: 9 for 8-byte words, 5
        // for 4-byte words.
        EXPECT_EQ(driver.fn(bytes.data(), W + 1), W + 1) << driver.name;
    }
}

TYPED_TEST(DriverTest, ZeroBytesCountZero)
{
    reference::AlignedBytes bytes(kMaxLength, 0);
    for (const Routine& driver : driversOn<TypeParam>()) {
        EXPECT_EQ(driver.fn(bytes.data(), kMaxLength), 0u) << driver.name;
    }
}

TYPED_TEST(DriverTest, NullStartCountsZeroForAnyLength)
{
    for (const Routine& driver : driversOn<TypeParam>()) {
        for (const NativeWord length : {NativeWord{0}, NativeWord{1}, NativeWord{16384}}) {
            EXPECT_EQ(driver.fn(nullptr, length), 0u) << driver.name << ", length " << length;
        }
    }
}

TYPED_TEST(DriverTest, ShortCallsReadBytesAtAnyAddress)
{
    // The furthest read ends at offset W - 1 plus length W - 1, which is 2W - 2 and inside the
    // buffer.
    reference::AlignedBytes bytes(2 * W);
    bytes.randomize(9);
    for (const Routine& driver : driversOn<TypeParam>()) {
        for (NativeWord offset = 1; offset < W; ++offset) {
            // Lengths stay below W because a whole word would be read from a misaligned address.
            for (NativeWord length = 0; length < W; ++length) {
                EXPECT_EQ(driver.fn(bytes.data() + offset, length),
                          reference::countBytes(bytes.data() + offset, length))
                    << driver.name << ", offset " << offset << ", length " << length;
            }
        }
    }
}

TYPED_TEST(DriverTest, ZeroLengthReadsNothing)
{
    // Just past the end of a one-byte allocation: any read is out of bounds,
    // which the address sanitizer build reports.
    const std::vector<unsigned char> one(1, 0xFF);
    // The pointer is not null, so the zero must come from the length and not from the handling of
    // a null start.
    for (const Routine& driver : driversOn<TypeParam>()) {
        EXPECT_EQ(driver.fn(one.data() + 1, 0), 0u) << driver.name;
    }
}

// ---------------------------------------------------------------------------
// The block-accumulating counter
// ---------------------------------------------------------------------------

struct HakCase {
    const char* what;
    NativeWord length;
    unsigned char fill; // 0 for random bytes
};

class HakTest : public ::testing::TestWithParam<HakCase> {};

TEST_P(HakTest, MatchesReferenceAndWordDrivers)
{
    const HakCase& c = GetParam();
    reference::AlignedBytes bytes(c.length, c.fill);
    // A fill of 0 marks random data, so this table cannot express a buffer of zeros. The length is
    // the seed, which gives each length its own repeatable bytes.
    if (c.fill == 0) {
        bytes.randomize(static_cast<std::uint32_t>(c.length));
    }
    const NativeWord expected = reference::countBytes(bytes.data(), c.length);
    EXPECT_EQ(mpopcnt_array_hak(bytes.data(), c.length), expected);
    EXPECT_EQ(mpopcnt_array<MPopcnt_HakBase>(bytes.data(), c.length), expected);
    EXPECT_EQ(mpopcnt_array_4loop<MPopcnt_HakBaseFast>(bytes.data(), c.length), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, HakTest,
    ::testing::Values(HakCase{"empty", 0, 0}, HakCase{"one byte", 1, 0}, HakCase{"two bytes", 2, 0},
                      HakCase{"three bytes", 3, 0}, HakCase{"one word", 4, 0}, HakCase{"word and leftover", 7, 0},
                      // 64-bit drivers read one word and five bytes here.
                      HakCase{"three words and a byte", 13, 0}, HakCase{"31 words, one block", 31 * 4, 0},
                      HakCase{"32 words, two blocks", 32 * 4, 0}, HakCase{"62 words, two blocks", 62 * 4, 0},
                      HakCase{"63 words, three blocks", 63 * 4, 0}, HakCase{"63 words and three bytes", 63 * 4 + 3, 0},
                      HakCase{"31 words of ones", 31 * 4, 0xFF}, HakCase{"32 words of ones", 32 * 4, 0xFF},
                      HakCase{"63 words of ones and a byte", 63 * 4 + 1, 0xFF}, HakCase{"whole buffer", 16384, 0},
                      HakCase{"whole buffer of ones", 16384, 0xFF}, HakCase{"odd length", 16383, 0}),
    [](const ::testing::TestParamInfo<HakCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            // GoogleTest names may not hold spaces or commas: "31 words, one block" becomes
            // "31_words__one_block". Names must stay distinct after this replacement. The cast
            // keeps a negative char out of isalnum, where it would be undefined.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(HakBlocks, FullLanesFoldWithoutOverflow)
{
    // 31 words of ones bring every lane to 248 and the block to 992; a 32nd
    // word starts a second block instead of overflowing a lane.
    reference::AlignedBytes ones(32 * 4, 0xFF);
    // The second argument counts 4-byte words, not bytes as in mpopcnt_array_hak: 31 * 32 bits are
    // 992.
    EXPECT_EQ(mpopcnt_hak_words(ones.data(), 31), 992u);
    EXPECT_EQ(mpopcnt_hak_words(ones.data(), 32), 1024u);
    EXPECT_EQ(mpopcnt_hak_words(ones.data(), 0), 0u);
}

TEST(HakNull, CountsZeroForAnyLength)
{
    for (const NativeWord length : {NativeWord{0}, NativeWord{1}, NativeWord{3}, NativeWord{4}, NativeWord{16384}}) {
        EXPECT_EQ(mpopcnt_array_hak(nullptr, length), 0u) << "length " << length;
    }
}

TEST(HakTotal, ExactBeyondThirtyTwoBits)
{
    // The skip returns from the test before the large buffer is allocated.
    if (kWordBits < 64) {
        GTEST_SKIP() << "a 32-bit count wraps at 2^32 by design";
    }
    // 512 MiB of ones hold exactly 2^32 set bits; four more bytes add 32.
    constexpr std::uint64_t kLength = (std::uint64_t{1} << 29) + 4;
    // A total kept in 32 bits would wrap to 32 here instead of reaching 4294967328.
    const std::vector<unsigned char> ones(kLength, 0xFF);
    EXPECT_EQ(static_cast<std::uint64_t>(mpopcnt_array_hak(ones.data(), static_cast<NativeWord>(kLength))),
              (std::uint64_t{1} << 32) + 32);
}

} // namespace
