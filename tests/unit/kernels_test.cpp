#include "kernel_types.h"
#include "kernels.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

constexpr NativeWord kAllOnes = ~NativeWord{0};
constexpr NativeWord kTopBit = NativeWord{1} << (kWordBits - 1);
constexpr NativeWord kEvenBits = kAllOnes / 3;        // 0x55..55: bit 0 set
constexpr NativeWord kOddBits = kEvenBits << 1;       // 0xAA..AA: bit 0 clear
constexpr NativeWord kOneBitPerByte = kAllOnes / 255; // 0x01..01

template <class Kernel>
using KernelTest = reference::KernelFixture<Kernel>;

TYPED_TEST_SUITE(KernelTest, reference::AllKernelTypes, reference::KernelNames);

TYPED_TEST(KernelTest, WordEdgeCases)
{
    EXPECT_EQ(TypeParam::popcnt(NativeWord{0}), 0u);
    EXPECT_EQ(TypeParam::popcnt(kAllOnes), kWordBits);
    EXPECT_EQ(TypeParam::popcnt(kTopBit), 1u);
    EXPECT_EQ(TypeParam::popcnt(NativeWord{1}), 1u);
    EXPECT_EQ(TypeParam::popcnt(kEvenBits), kWordBits / 2);
    EXPECT_EQ(TypeParam::popcnt(kOddBits), kWordBits / 2);
    EXPECT_EQ(TypeParam::popcnt(kOneBitPerByte), kWordBytes);
    EXPECT_EQ(TypeParam::popcnt(kOneBitPerByte << 7), kWordBytes);
    EXPECT_EQ(TypeParam::popcnt(kAllOnes - 1), kWordBits - 1);
}

TYPED_TEST(KernelTest, EveryByteValue)
{
    for (unsigned v = 0; v < 256; ++v) {
        const auto byte = static_cast<unsigned char>(v);
        ASSERT_EQ(TypeParam::popcnt(byte), reference::countBits(v)) << "byte " << v;
        // The word form agrees with the byte form, in the lowest and highest byte.
        ASSERT_EQ(TypeParam::popcnt(NativeWord{byte}), reference::countBits(v)) << "byte " << v;
        ASSERT_EQ(TypeParam::popcnt(NativeWord{byte} << (kWordBits - 8)), reference::countBits(v)) << "byte " << v;
    }
}

TYPED_TEST(KernelTest, RandomWordsMatchReference)
{
    std::mt19937_64 gen(20261222);
    for (int i = 0; i < 100000; ++i) {
        const auto word = static_cast<NativeWord>(gen());
        ASSERT_EQ(TypeParam::popcnt(word), reference::countBits(word)) << std::hex << word;
    }
}

// The SWAR building blocks are constexpr, so known words and their counts are
// checked at build time, at both widths: all ones needs every bit of the
// final masks (64 takes seven), a lone top bit every shift of the folds, and
// 0xFF80AA00... bytes of 8, 1, 4 and 0 set bits keep each byte's count apart.
static_assert(swar::treeSum(std::uint64_t{0}) == 0);
static_assert(swar::treeSum(~std::uint64_t{0}) == 64);
static_assert(swar::treeSum(std::uint64_t{1} << 63) == 1);
static_assert(swar::treeSum(std::uint64_t{0xFF80AA000103070F}) == 23);
static_assert(swar::treeSum(~std::uint32_t{0}) == 32);
static_assert(swar::treeSum(std::uint32_t{1} << 31) == 1);
static_assert(swar::treeSum(std::uint32_t{0xFF80AA00}) == 13);
static_assert(swar::byteCounts(std::uint64_t{0xFF80AA000103070F}) == 0x0801040001020304);
static_assert(swar::byteCounts(std::uint32_t{0xFF80AA00}) == 0x08010400);
static_assert(swar::foldBytes(swar::byteCounts(~std::uint64_t{0})) == 64);
static_assert(swar::foldBytes(swar::byteCounts(std::uint64_t{1} << 63)) == 1);
static_assert(swar::foldBytes(swar::byteCounts(std::uint64_t{0xFF80AA000103070F})) == 23);
static_assert(swar::foldBytes(swar::byteCounts(~std::uint32_t{0})) == 32);
static_assert(swar::foldBytes(swar::byteCounts(std::uint32_t{0xFF80AA00})) == 13);
static_assert(swar::countByte(0) == 0 && swar::countByte(0x80) == 1 && swar::countByte(0xA5) == 4 &&
              swar::countByte(0xFF) == 8);
static_assert(makeCountTable()[0] == 0 && makeCountTable()[0x80] == 1 && makeCountTable()[0xA5] == 4 &&
              makeCountTable()[0xFF] == 8);

// Both widths of the SWAR forms are compiled on every target, so both are
// checked here whatever the target's width.
template <class U>
class SwarFormTest : public ::testing::Test {
};
using WordForms = ::testing::Types<std::uint64_t, std::uint32_t>;
TYPED_TEST_SUITE(SwarFormTest, WordForms, reference::WidthNames);

TYPED_TEST(SwarFormTest, BothFormsCountExactly)
{
    using U = TypeParam;
    constexpr U ones = ~U{0};
    const U cases[] = {0,
                       ones,
                       static_cast<U>(U{1} << (sizeof(U) * 8 - 1)),
                       static_cast<U>(ones / 3),
                       static_cast<U>(ones / 3 << 1),
                       static_cast<U>(ones / 255),
                       static_cast<U>(ones / 255 << 7),
                       static_cast<U>(ones - 1)};
    std::mt19937_64 gen(7);
    std::vector<U> words(std::begin(cases), std::end(cases));
    for (int i = 0; i < 100000; ++i) {
        words.push_back(static_cast<U>(gen()));
    }
    for (const U word : words) {
        const NativeWord expected = reference::countBits(word);
        ASSERT_EQ(swar::treeSum(word), expected) << std::hex << word;
        // All ones counts 64 on the 64-bit form: a six-bit final mask would give 0.
        ASSERT_EQ(swar::foldBytes(swar::byteCounts(word)), expected) << std::hex << word;
    }
}

TEST(SwarByteCounts, EachByteHoldsItsOwnCount)
{
    const std::uint32_t word = 0xFF80AA00;
    EXPECT_EQ(swar::byteCounts(word), 0x08010400u);
    EXPECT_EQ(swar::byteCounts(std::uint64_t{0xFF80AA000103070F}), 0x0801040001020304u);
}

} // namespace
