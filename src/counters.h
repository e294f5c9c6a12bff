// Array counters: walk a byte buffer as whole native words and leftover bytes
// and add up a kernel's per-word counts, plus the block-accumulating counter.
//
// Every counter has the type MPopcntArrayFn. A driver reads whole native
// words once the length is a word or more, and then needs a start aligned to
// the native word; a shorter call reads single bytes only. mpopcnt_array_hak
// reads whole 32-bit words once the length is 4 or more, and then needs a
// start aligned to 4 bytes: on 64-bit targets a call of 4 to 7 bytes reads one
// 32-bit word and then the last 0 to 3 bytes singly. Only calls shorter than
// 4 bytes read single bytes alone.
#pragma once

#include "kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Counts the set bits in `length` bytes from `data`.
using MPopcntArrayFn = NativeWord(const void* data, NativeWord length);

namespace detail {
// memcpy keeps the read within the aliasing rules; compilers make it one load.
inline NativeWord loadWord(const unsigned char* p)
{
    NativeWord w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline std::uint32_t load32(const unsigned char* p)
{
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
} // namespace detail

// One running sum: whole words first, then the leftover bytes.
template <class Kernel>
NativeWord mpopcnt_array(const void* data, NativeWord length)
{
    if (data == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const NativeWord words = length / kWordBytes;
    NativeWord sum = 0;
    for (NativeWord i = 0; i < words; ++i) {
        sum += Kernel::popcnt(detail::loadWord(bytes + i * kWordBytes));
    }
    for (NativeWord j = words * kWordBytes; j < length; ++j) {
        sum += Kernel::popcnt(bytes[j]);
    }
    return sum;
}

// Two running sums, one per word position in a group of two, kept apart until
// the end so the two counts of a group do not wait on each other.
template <class Kernel>
NativeWord mpopcnt_array_2loop(const void* data, NativeWord length)
{
    if (data == nullptr) {
        return 0;
    }
    constexpr NativeWord kGroupBytes = 2 * kWordBytes;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const NativeWord groups = length / kGroupBytes;
    NativeWord sum0 = 0;
    NativeWord sum1 = 0;
    for (NativeWord k = 0; k < groups; ++k) {
        const unsigned char* group = bytes + k * kGroupBytes;
        sum0 += Kernel::popcnt(detail::loadWord(group));
        sum1 += Kernel::popcnt(detail::loadWord(group + kWordBytes));
    }
    const NativeWord rest = mpopcnt_array<Kernel>(bytes + groups * kGroupBytes, length % kGroupBytes);
    return sum0 + sum1 + rest;
}

// Four running sums, as mpopcnt_array_2loop with groups of four words.
template <class Kernel>
NativeWord mpopcnt_array_4loop(const void* data, NativeWord length)
{
    if (data == nullptr) {
        return 0;
    }
    constexpr NativeWord kGroupBytes = 4 * kWordBytes;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const NativeWord groups = length / kGroupBytes;
    NativeWord sum0 = 0;
    NativeWord sum1 = 0;
    NativeWord sum2 = 0;
    NativeWord sum3 = 0;
    for (NativeWord k = 0; k < groups; ++k) {
        const unsigned char* group = bytes + k * kGroupBytes;
        sum0 += Kernel::popcnt(detail::loadWord(group));
        sum1 += Kernel::popcnt(detail::loadWord(group + kWordBytes));
        sum2 += Kernel::popcnt(detail::loadWord(group + 2 * kWordBytes));
        sum3 += Kernel::popcnt(detail::loadWord(group + 3 * kWordBytes));
    }
    const NativeWord rest = mpopcnt_array<Kernel>(bytes + groups * kGroupBytes, length % kGroupBytes);
    return sum0 + sum1 + sum2 + sum3 + rest;
}

// A block of at most 31 words: each byte lane of the accumulator gains at most
// 8 per word, and 31 * 8 = 248 still fits a byte where 32 * 8 would not.
constexpr NativeWord kHakBlockWords = 31;

// Counts `count` 32-bit words. Each word is taken only as far as its per-byte
// counts, which add up lane by lane in one 32-bit accumulator; the lanes are
// folded into a number once per block. The total is a native word, so on
// 64-bit targets a count of 2^32 or more is still exact.
inline NativeWord mpopcnt_hak_words(const unsigned char* words, NativeWord count)
{
    NativeWord total = 0;
    for (NativeWord start = 0; start < count; start += kHakBlockWords) {
        const NativeWord end = std::min(count, start + kHakBlockWords);
        std::uint32_t lanes = 0;
        for (NativeWord i = start; i < end; ++i) {
            lanes += swar::byteCounts(detail::load32(words + 4 * i));
        }
        // Lanes of at most 248 fold to 16-bit halves of at most 496.
        const std::uint32_t halves = (lanes & swar::Masks32::halves16) + ((lanes >> 8) & swar::Masks32::halves16);
        total += (halves & swar::Masks32::low16) + (halves >> 16);
    }
    return total;
}

// Whole 32-bit words through the block loop; the last length % 4 bytes
// through the single-sum driver on the tree-sum kernel.
inline NativeWord mpopcnt_array_hak(const void* data, NativeWord length)
{
    if (data == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const NativeWord tailStart = length & ~NativeWord{3};
    return mpopcnt_hak_words(bytes, length >> 2) + mpopcnt_array<MPopcnt_HakBase>(bytes + tailStart, length & 3);
}
