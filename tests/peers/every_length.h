// The check that every peer passes: its result at every length from 0 to
// kMaxLength bytes from every start offset within a cache line, of all-zero,
// all-one and random bytes, against the reference count (or, for the read
// limit, the XOR of the bytes in their places). Each buffer ends where the
// peer's last byte is, so AddressSanitizer stops any read past it; under
// AddressSanitizer the bytes before the start are poisoned too, as far as
// its 8-byte granules allow.
#pragma once

#include "counters.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define PEERS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PEERS_TEST_ASAN 1
#endif
#endif
#if defined(PEERS_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace every_length {

constexpr std::size_t kMaxLength = 2048 + 100; // past a whole number of every peer's blocks
constexpr std::size_t kLine = 64;
constexpr std::align_val_t kLineAlignment{kLine};

// `length` bytes starting `offset` bytes past a cache-line boundary, with
// nothing addressable after them.
class ExactBuffer {
public:
    ExactBuffer(std::size_t offset, const unsigned char* bytes, std::size_t length)
        : base_(static_cast<unsigned char*>(::operator new(offset + length, kLineAlignment))), offset_(offset)
    {
        if (length > 0) {
            std::memcpy(base_ + offset, bytes, length);
        }
#if defined(PEERS_TEST_ASAN)
        ASAN_POISON_MEMORY_REGION(base_, offset_);
#endif
    }
    ~ExactBuffer()
    {
#if defined(PEERS_TEST_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(base_, offset_);
#endif
        ::operator delete(base_, kLineAlignment);
    }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;

    const unsigned char* data() const
    {
        return base_ + offset_;
    }

private:
    unsigned char* base_;
    std::size_t offset_;
};

// What the read limit returns: the XOR of every byte in its place in a word.
inline NativeWord referenceXor(const unsigned char* bytes, std::size_t length)
{
    NativeWord x = 0;
    for (std::size_t i = 0; i < length; ++i) {
        x ^= static_cast<NativeWord>(bytes[i]) << (8 * (i % kWordBytes));
    }
    return x;
}

enum class Fill { zeros, ones, random };
inline const char* const kFillNames[] = {"zeros", "ones", "random"};

inline void PrintTo(Fill fill, std::ostream* out)
{
    *out << kFillNames[static_cast<int>(fill)];
}

inline std::vector<unsigned char> makeBytes(Fill fill)
{
    reference::AlignedBytes bytes(kMaxLength, fill == Fill::ones ? 0xFF : 0x00);
    if (fill == Fill::random) {
        bytes.randomize(7);
    }
    return std::vector<unsigned char>(bytes.data(), bytes.data() + kMaxLength);
}

// Fails at the first length and offset where `fn` gives another result than
// the reference: the bit count when `counts`, else the XOR of the bytes.
inline void expectEveryLengthAndOffset(MPopcntArrayFn* fn, bool counts, Fill fill)
{
    const std::vector<unsigned char> bytes = makeBytes(fill);
    for (std::size_t length = 0; length <= kMaxLength; ++length) {
        const NativeWord expected =
            counts ? reference::countBytes(bytes.data(), length) : referenceXor(bytes.data(), length);
        for (std::size_t offset = 0; offset < kLine; ++offset) {
            const ExactBuffer buffer(offset, bytes.data(), length);
            ASSERT_EQ(fn(buffer.data(), length), expected) << "length " << length << ", offset " << offset;
        }
    }
}

} // namespace every_length
