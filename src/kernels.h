// Bit-count kernels: stateless classes that count the set bits of one native
// word or one byte, each by its own method, and the SWAR building blocks two
// of them share. The instruction and the CPU probe are in platform.h.
//
// Every kernel has the same static members:
//   static constexpr char name[];               // the class name, as reported
//   static constexpr bool needsPopcnt;          // runs only if cpuHasPopcnt()
//   static NativeWord popcnt(NativeWord v);     // 0 .. kWordBits
//   static NativeWord popcnt(unsigned char b);  // 0 .. 8
// Both popcnt forms are pure. The array counters pick one by the type of the
// argument. A new kernel is written here and named in AllKernels in
// routines.h; the program and every test take it from that list.
#pragma once

#include "platform.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

// The fixed-width type of the native word's width. The SWAR kernels have one
// form per width, written as overloads on these types; converting through
// WordForm picks the target's form at build time.
using WordForm = std::conditional_t<kWordBits == 64, std::uint64_t, std::uint32_t>;
static_assert(sizeof(WordForm) == sizeof(NativeWord), "WordForm must match the native word");

// ---------------------------------------------------------------------------
// SWAR building blocks, one form per width. Each step leaves every field of
// the named width holding the count of the bits that were set in it.
// ---------------------------------------------------------------------------
namespace swar {

struct Masks64 {
    static constexpr std::uint64_t pairs = 0x5555555555555555;   // low bit of each 2-bit field
    static constexpr std::uint64_t nibbles = 0x3333333333333333; // low half of each 4-bit field
    static constexpr std::uint64_t bytes = 0x0F0F0F0F0F0F0F0F;   // low half of each byte
    static constexpr std::uint64_t halves16 = 0x00FF00FF00FF00FF;
    static constexpr std::uint64_t halves32 = 0x0000FFFF0000FFFF;
    static constexpr std::uint64_t low32 = 0x00000000FFFFFFFF;
    static constexpr std::uint64_t count = 0x7F; // seven bits hold 0 .. 64
};

struct Masks32 {
    static constexpr std::uint32_t pairs = 0x55555555;
    static constexpr std::uint32_t nibbles = 0x33333333;
    static constexpr std::uint32_t bytes = 0x0F0F0F0F;
    static constexpr std::uint32_t halves16 = 0x00FF00FF;
    static constexpr std::uint32_t low16 = 0x0000FFFF;
    static constexpr std::uint32_t count = 0x3F; // six bits hold 0 .. 32
};

struct Masks8 {
    static constexpr unsigned pairs = 0x55;
    static constexpr unsigned nibbles = 0x33;
    static constexpr unsigned low4 = 0x0F;
};

// Tree sum: every add is masked on both sides, so no field carries into its
// neighbour, and the last sum is the count with no final mask.
constexpr std::uint64_t treeSum(std::uint64_t x)
{
    using M = Masks64;
    x = (x & M::pairs) + ((x >> 1) & M::pairs);        // 2-bit fields: 0..2
    x = (x & M::nibbles) + ((x >> 2) & M::nibbles);    // 4-bit fields: 0..4
    x = (x & M::bytes) + ((x >> 4) & M::bytes);        // bytes: 0..8
    x = (x & M::halves16) + ((x >> 8) & M::halves16);  // 16-bit fields: 0..16
    x = (x & M::halves32) + ((x >> 16) & M::halves32); // 32-bit halves: 0..32
    return (x & M::low32) + (x >> 32);
}

constexpr std::uint32_t treeSum(std::uint32_t x)
{
    using M = Masks32;
    x = (x & M::pairs) + ((x >> 1) & M::pairs);
    x = (x & M::nibbles) + ((x >> 2) & M::nibbles);
    x = (x & M::bytes) + ((x >> 4) & M::bytes);
    x = (x & M::halves16) + ((x >> 8) & M::halves16);
    return (x & M::low16) + (x >> 16);
}

// Per-byte counts with fewer masks. A 2-bit field v holds v - (v >> 1) set
// bits; two nibble counts add to at most 8, so one mask after the add is enough.
constexpr std::uint64_t byteCounts(std::uint64_t x)
{
    using M = Masks64;
    x = x - ((x >> 1) & M::pairs);
    x = (x & M::nibbles) + ((x >> 2) & M::nibbles);
    return (x + (x >> 4)) & M::bytes;
}

constexpr std::uint32_t byteCounts(std::uint32_t x)
{
    using M = Masks32;
    x = x - ((x >> 1) & M::pairs);
    x = (x & M::nibbles) + ((x >> 2) & M::nibbles);
    return (x + (x >> 4)) & M::bytes;
}

// Fold the byte counts into the lowest byte with unmasked shift-and-adds. The
// lowest byte never exceeds the word's bit count, so it never carries; the
// partial sums above it are cut off by the final mask.
constexpr std::uint64_t foldBytes(std::uint64_t x)
{
    x = x + (x >> 8);
    x = x + (x >> 16);
    x = x + (x >> 32);
    return x & Masks64::count;
}

constexpr std::uint32_t foldBytes(std::uint32_t x)
{
    x = x + (x >> 8);
    x = x + (x >> 16);
    return x & Masks32::count;
}

// The SWAR byte method: a fully masked tree in 8-bit arithmetic.
constexpr NativeWord countByte(unsigned char byte)
{
    using M = Masks8;
    unsigned b = byte;
    b = (b & M::pairs) + ((b >> 1) & M::pairs);     // 2-bit fields: 0..2
    b = (b & M::nibbles) + ((b >> 2) & M::nibbles); // nibbles: 0..4
    return (b & M::low4) + (b >> 4);
}

} // namespace swar

// ---------------------------------------------------------------------------
// The kernels
// ---------------------------------------------------------------------------

// Bit loop: add the lowest bit, shift right, once for every bit of the value.
// The loop never exits early, so every value costs the same.
struct MPopcnt_Base {
    static constexpr char name[] = "MPopcnt_Base";
    static constexpr bool needsPopcnt = false;
    static NativeWord popcnt(NativeWord v) { return countBitByBit(v); }
    static NativeWord popcnt(unsigned char b) { return countBitByBit(b); }

private:
    template <class Unsigned>
    static constexpr NativeWord countBitByBit(Unsigned v)
    {
        static_assert(std::is_unsigned<Unsigned>::value, "a right shift must fill with zeros");
        NativeWord count = 0;
        for (int bit = 0; bit < std::numeric_limits<Unsigned>::digits; ++bit) {
            count += v & 1u;
            v = static_cast<Unsigned>(v >> 1);
        }
        return count;
    }
};

// The processor's POPCNT at the native width. Run only after cpuHasPopcnt()
// has said yes.
struct MPopcnt_Mx86 {
    static constexpr char name[] = "MPopcnt_Mx86";
    static constexpr bool needsPopcnt = true;
    static NativeWord popcnt(NativeWord v) { return platform::hardwarePopcount(v); }
    // Zero-extended to the native word, so the 16-bit form is never used.
    static NativeWord popcnt(unsigned char b) { return platform::hardwarePopcount(b); }
};

// Per-byte counts for the table kernel, by count(i) = count(i >> 1) + (i & 1).
constexpr std::array<NativeWord, 256> makeCountTable()
{
    std::array<NativeWord, 256> table{};
    for (std::size_t i = 1; i < table.size(); ++i) {
        table[i] = table[i >> 1] + (i & 1);
    }
    return table;
}

// Table lookup: the counts of a word's bytes from one 256-entry table that is
// constant data, fixed at build time.
struct MPopcnt_Table {
    static constexpr char name[] = "MPopcnt_Table";
    static constexpr bool needsPopcnt = false;
    static NativeWord popcnt(unsigned char b)
    {
        static constexpr std::array<NativeWord, 256> countTable = makeCountTable();
        return countTable[b];
    }

    static NativeWord popcnt(NativeWord v)
    {
        NativeWord sum = 0;
        for (unsigned shift = 0; shift < kWordBits; shift += CHAR_BIT) {
            sum += popcnt(static_cast<unsigned char>((v >> shift) & 0xFF));
        }
        return sum;
    }
};

// SWAR tree sum: masked on both sides at every step.
struct MPopcnt_HakBase {
    static constexpr char name[] = "MPopcnt_HakBase";
    static constexpr bool needsPopcnt = false;
    static NativeWord popcnt(NativeWord v) { return swar::treeSum(static_cast<WordForm>(v)); }
    static NativeWord popcnt(unsigned char b) { return swar::countByte(b); }
};

// SWAR subtract-and-fold: fewer masks, one final mask.
struct MPopcnt_HakBaseFast {
    static constexpr char name[] = "MPopcnt_HakBaseFast";
    static constexpr bool needsPopcnt = false;
    static NativeWord popcnt(NativeWord v) { return swar::foldBytes(swar::byteCounts(static_cast<WordForm>(v))); }
    static NativeWord popcnt(unsigned char b) { return swar::countByte(b); }
};
