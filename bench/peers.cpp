// The std::popcount peers, the list of peers and the CPU and OS probe that
// decides which of them may run. The SIMD peers are in peers_simd.cpp.
#include "peers.h"
#include "peers_isa.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
#include <cpuid.h>
#endif

namespace peers {
namespace {
// The plain loop: whole words, then the leftover bytes. Forced inline so that
// each caller compiles it for the caller's own target at every optimisation
// level; a copy of its own, shared by both callers, would be compiled for the
// baseline and take POPCNT away from the peer that is built for it.
PEERS_ALWAYS_INLINE NativeWord countWords(const unsigned char* bytes, NativeWord length)
{
    NativeWord sum = 0;
    NativeWord i = 0;
    for (; i + kWordBytes <= length; i += kWordBytes) {
        NativeWord word;
        std::memcpy(&word, bytes + i, sizeof word);
        sum += static_cast<NativeWord>(std::popcount(word));
    }
    for (; i < length; ++i) {
        sum += static_cast<NativeWord>(std::popcount(bytes[i]));
    }
    return sum;
}

struct CpuidRegs {
    std::uint32_t eax, ebx, ecx, edx;
};

// CPUID of `leaf`, sub-leaf `subleaf`, or zeros past the highest basic leaf,
// where a processor returns the data of some other leaf.
CpuidRegs cpuid(std::uint32_t leaf, std::uint32_t subleaf)
{
#if defined(__GNUC__) || defined(__clang__)
    if (static_cast<std::uint32_t>(__get_cpuid_max(0, nullptr)) < leaf) {
        return {0, 0, 0, 0};
    }
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
    return {eax, ebx, ecx, edx};
#else
    int regs[4] = {};
    __cpuid(regs, 0);
    if (static_cast<std::uint32_t>(regs[0]) < leaf) {
        return {0, 0, 0, 0};
    }
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<std::uint32_t>(regs[0]), static_cast<std::uint32_t>(regs[1]),
            static_cast<std::uint32_t>(regs[2]), static_cast<std::uint32_t>(regs[3])};
#endif
}

// XCR0, the register states that the OS saves on a context switch. Only
// after CPUID has reported OSXSAVE: XGETBV faults otherwise.
std::uint64_t xcr0()
{
#if defined(__GNUC__) || defined(__clang__)
    std::uint32_t eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
#else
    return _xgetbv(0);
#endif
}

constexpr std::uint32_t kLeaf1EcxSsse3 = 1u << 9;
constexpr std::uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr std::uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr std::uint64_t kXcr0SseAndAvxState = 0x6; // bit 1: XMM registers, bit 2: upper halves of YMM
constexpr std::uint32_t kLeaf7EbxAvx2 = 1u << 5;

bool avx2Usable()
{
    const std::uint32_t ecx = cpuid(1, 0).ecx;
    if ((ecx & kLeaf1EcxOsxsave) == 0 || (ecx & kLeaf1EcxAvx) == 0) {
        return false;
    }
    if ((xcr0() & kXcr0SseAndAvxState) != kXcr0SseAndAvxState) {
        return false;
    }
    return (cpuid(7, 0).ebx & kLeaf7EbxAvx2) != 0;
}
} // namespace

NativeWord popcountLoop(const void* data, NativeWord length)
{
    return countWords(static_cast<const unsigned char*>(data), length);
}

// The same loop, with the compiler free to use POPCNT in this one function.
// MSVC's std::popcount picks POPCNT at run time instead.
PEERS_TARGET("popcnt") NativeWord popcountLoopWithPopcnt(const void* data, NativeWord length)
{
    return countWords(static_cast<const unsigned char*>(data), length);
}

bool canRun(Needs needs)
{
    switch (needs) {
    case Needs::baseline:
        return true;
    case Needs::popcnt:
        // The program's own probe, so that a peer and a routine that need
        // POPCNT are always run or skipped together.
        return cpuHasPopcnt();
    case Needs::ssse3:
        return (cpuid(1, 0).ecx & kLeaf1EcxSsse3) != 0;
    case Needs::avx2: {
        static const bool usable = avx2Usable();
        return usable;
    }
    }
    return false;
}

std::string skipReason(Needs needs)
{
    switch (needs) {
    case Needs::baseline:
        break;
    case Needs::popcnt:
        return "skipped: this CPU lacks POPCNT";
    case Needs::ssse3:
        return "skipped: this CPU lacks SSSE3";
    case Needs::avx2:
        return "skipped: this CPU or OS lacks AVX2";
    }
    return "";
}

const std::vector<Peer>& allPeers()
{
    static const std::vector<Peer> list = {
        {"peer:std::popcount", popcountLoop, Needs::baseline, true},
        {"peer:std::popcount+popcnt", popcountLoopWithPopcnt, Needs::popcnt, true},
        {"peer:ssse3-lookup", ssse3Lookup, Needs::ssse3, true},
        {"peer:avx2-lookup", avx2Lookup, Needs::avx2, true},
        {"peer:avx2-harley-seal", avx2HarleySeal, Needs::avx2, true},
        {"peer:read-limit", readLimit, Needs::avx2, false},
    };
    return list;
}

} // namespace peers
