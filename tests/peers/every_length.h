// The check that every peer passes: its result at every length from 0 to
// kMaxLength bytes from every start offset within a cache line, of all-zero,
// all-one and random bytes, against the reference count (or, for the read
// limit, the XOR of the bytes in their places).
//
// A read past the buffer must fail. Each buffer lies in the last bytes of
// mapped memory, before a page that is not mapped: at one offset for each
// length its last byte is the last mapped one, so that a load past it faults
// on any CPU, and at the others fewer than 64 bytes of filler lie between
// them, bytes with bits set that a peer reading them would count. 64 bytes of
// the same filler lie before the start. Under AddressSanitizer the filler is
// poisoned too, so that any read of it stops the test, as far as its 8-byte
// granules allow before the start.
#pragma once

#include "counters.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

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
constexpr unsigned char kFiller = 0xA5;

// Readable pages of room for a buffer of kMaxLength bytes and its filler, and
// after them one page that is not mapped, so that any load of its bytes
// faults. Every buffer of the check is laid out in it in turn.
class GuardedPages {
public:
    GuardedPages()
    {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
        room_ = (kMaxLength + 2 * kLine + page_ - 1) / page_ * page_;
#if defined(_WIN32)
        void* pages = VirtualAlloc(nullptr, room_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD was;
        if (pages == nullptr ||
            !VirtualProtect(static_cast<unsigned char*>(pages) + room_, page_, PAGE_NOACCESS, &was)) {
            std::abort();
        }
#else
        void* pages = mmap(nullptr, room_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED || mprotect(static_cast<unsigned char*>(pages) + room_, page_, PROT_NONE) != 0) {
            std::abort();
        }
#endif
        base_ = static_cast<unsigned char*>(pages);
    }
    ~GuardedPages()
    {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, room_ + page_);
#endif
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    unsigned char* begin() const
    {
        return base_;
    }
    // The first byte that is not mapped, on a page boundary.
    unsigned char* end() const
    {
        return base_ + room_;
    }

private:
    unsigned char* base_;
    std::size_t page_;
    std::size_t room_;
};

// `length` bytes starting `offset` bytes past a cache-line boundary, ending
// as near the unmapped page as that start allows: the gap is under 64 bytes,
// and none when offset + length is a multiple of 64. The gap and the 64 bytes
// before the start hold the filler.
class ExactBuffer {
public:
    ExactBuffer(const GuardedPages& pages, std::size_t offset, const unsigned char* bytes, std::size_t length)
    {
        const std::size_t gap = (kLine - (offset + length) % kLine) % kLine;
        start_ = pages.end() - gap - length;
        unsigned char* end = start_ + length;
        std::memset(start_ - kLine, kFiller, kLine);
        if (length > 0) {
            std::memcpy(start_, bytes, length);
        }
        std::memset(end, kFiller, gap);
#if defined(PEERS_TEST_ASAN)
        room_ = pages.begin();
        roomBytes_ = static_cast<std::size_t>(pages.end() - pages.begin());
        ASAN_POISON_MEMORY_REGION(room_, static_cast<std::size_t>(start_ - room_));
        ASAN_POISON_MEMORY_REGION(end, gap);
#endif
    }
    ~ExactBuffer()
    {
#if defined(PEERS_TEST_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(room_, roomBytes_);
#endif
    }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;

    const unsigned char* data() const
    {
        return start_;
    }

private:
    unsigned char* start_;
#if defined(PEERS_TEST_ASAN)
    unsigned char* room_;
    std::size_t roomBytes_;
#endif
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
    const GuardedPages pages;
    for (std::size_t length = 0; length <= kMaxLength; ++length) {
        const NativeWord expected =
            counts ? reference::countBytes(bytes.data(), length) : referenceXor(bytes.data(), length);
        for (std::size_t offset = 0; offset < kLine; ++offset) {
            const ExactBuffer buffer(pages, offset, bytes.data(), length);
            ASSERT_EQ(fn(buffer.data(), length), expected) << "length " << length << ", offset " << offset;
        }
    }
}

} // namespace every_length
