// Every compiler and CPU difference of the program, in one place: the target
// check, the native word, the POPCNT instruction, CPUID and XGETBV, the CPU
// probe and the compiler's name. The benchmark asks its questions about the
// CPU here too (SSSE3, AVX2, AVX-512, the CPU's identity); the program asks only
// cpuHasPopcnt(). Nothing else in the project tests a compiler or
// architecture macro, but for the peers' target attributes (bench/peers/isa.h):
// other code asks WEIGHBITS_X86 or WEIGHBITS_AARCH64, defined here.
//
// POPCNT is reached through GNU inline assembly (GCC, Clang, MinGW) or the
// MSVC intrinsics. Neither needs a compiler flag such as -mpopcnt, so no other
// code in the program can be compiled into POPCNT, and the instruction still
// expands inline inside the drivers' loops.
//
// On AArch64 there is no POPCNT, CPUID or XGETBV: the probe answers "no
// POPCNT", so the hardware kernel is compiled but never run, and the
// benchmark's x86 questions do not exist. ARM's own counting instructions are
// the benchmark's peers.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define WEIGHBITS_X86 1
#define WEIGHBITS_AARCH64 0
#elif defined(__aarch64__) || defined(_M_ARM64)
#define WEIGHBITS_X86 0
#define WEIGHBITS_AARCH64 1
#else
#error "weighbits is built for 32-bit or 64-bit x86, or for AArch64, only"
#endif

// The native word: pointer-wide, 64 bits on 64-bit targets and 32 on 32-bit
// ones. Lengths, sums and counts are all native words.
using NativeWord = std::uintptr_t;

constexpr unsigned kWordBits = sizeof(NativeWord) * CHAR_BIT;
constexpr unsigned kWordBytes = sizeof(NativeWord);
static_assert(kWordBits == 64 || kWordBits == 32, "the targets have 32-bit and 64-bit words only");

#define WEIGHBITS_STR2(x) #x
#define WEIGHBITS_STR(x) WEIGHBITS_STR2(x)

#if (defined(__GNUC__) || defined(__clang__)) && WEIGHBITS_X86
#include <cpuid.h>

// GNU inline assembly, which the benchmark's core-clock reading uses too.
#define WEIGHBITS_GNU_ASM 1

namespace platform {
// Source and destination are one register: POPCNT's false dependency on its
// destination (on several Intel cores) then costs nothing, with no extra
// instruction. The same text gives the 64-bit or 32-bit form by operand type.
inline NativeWord hardwarePopcount(NativeWord v)
{
    __asm__("popcnt %0, %0" : "+r"(v) : : "cc");
    return v;
}

// The CPUID instruction itself, with no check of the leaf.
inline std::array<std::uint32_t, 4> cpuidInstruction(std::uint32_t leaf, std::uint32_t subleaf)
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
    return {eax, ebx, ecx, edx};
}

// XGETBV of extended control register 0. Faults unless CPUID reports OSXSAVE.
inline std::uint64_t xgetbvXcr0()
{
    std::uint32_t eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
}
} // namespace platform

#elif defined(_MSC_VER) && WEIGHBITS_X86
#include <immintrin.h>
#include <intrin.h>

#define WEIGHBITS_GNU_ASM 0

namespace platform {
inline NativeWord hardwarePopcount(NativeWord v)
{
#if defined(_M_X64)
    return __popcnt64(v);
#else
    return __popcnt(v);
#endif
}

inline std::array<std::uint32_t, 4> cpuidInstruction(std::uint32_t leaf, std::uint32_t subleaf)
{
    int regs[4] = {};
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<std::uint32_t>(regs[0]), static_cast<std::uint32_t>(regs[1]),
            static_cast<std::uint32_t>(regs[2]), static_cast<std::uint32_t>(regs[3])};
}

inline std::uint64_t xgetbvXcr0()
{
    return _xgetbv(0);
}
} // namespace platform

#elif (defined(__GNUC__) || defined(__clang__) || defined(_MSC_VER)) && WEIGHBITS_AARCH64
#if defined(__GNUC__) || defined(__clang__)
#define WEIGHBITS_GNU_ASM 1
#else
#include <cstdlib>
#define WEIGHBITS_GNU_ASM 0
#endif

namespace platform {
// AArch64 has no POPCNT. The hardware kernel still compiles, so that the
// routine list is the same on every target, but cpuHasPopcnt() never lets it
// run: were it run, it would stop the program at once rather than count by
// some other instruction under the x86 instruction's name.
inline NativeWord hardwarePopcount(NativeWord)
{
#if WEIGHBITS_GNU_ASM
    __builtin_trap();
#else
    std::abort();
#endif
}
} // namespace platform

#else
#error "weighbits needs GCC, Clang or MSVC for POPCNT and CPUID"
#endif

namespace platform {
// The toolchain and version, from the compiler's own macros.
#if defined(_MSC_VER) && !defined(__clang__)
constexpr char kCompilerName[] = "Microsoft VC++ (" WEIGHBITS_STR(_MSC_FULL_VER) ")";
#elif defined(__clang__)
constexpr char kCompilerName[] =
    "Clang " WEIGHBITS_STR(__clang_major__) "." WEIGHBITS_STR(__clang_minor__) "." WEIGHBITS_STR(__clang_patchlevel__);
#elif defined(__MINGW32__)
constexpr char kCompilerName[] =
    "GCC(MinGW) " WEIGHBITS_STR(__GNUC__) "." WEIGHBITS_STR(__GNUC_MINOR__) "." WEIGHBITS_STR(__GNUC_PATCHLEVEL__);
#else
constexpr char kCompilerName[] =
    "GCC " WEIGHBITS_STR(__GNUC__) "." WEIGHBITS_STR(__GNUC_MINOR__) "." WEIGHBITS_STR(__GNUC_PATCHLEVEL__);
#endif
} // namespace platform

// The index of each register in a CPUID record.
constexpr std::size_t kCpuidEax = 0, kCpuidEbx = 1, kCpuidEcx = 2, kCpuidEdx = 3;

// CPUID.1:ECX bit 23 reports POPCNT. No other bit is read.
constexpr std::uint32_t kCpuidEcxPopcnt = 0x800000;

#if WEIGHBITS_X86
// Whether the hardware kernel may run on this processor. Leaf 1 exists on
// every x86 processor that weighbits runs on, so the program executes this
// one CPUID and no other.
inline bool cpuHasPopcnt()
{
    return (platform::cpuidInstruction(1, 0)[kCpuidEcx] & kCpuidEcxPopcnt) != 0;
}
#else
// No processor but x86 has the instruction.
inline bool cpuHasPopcnt()
{
    return false;
}
#endif

// ---------------------------------------------------------------------------
// The benchmark's questions about the CPU. The program itself asks none of
// them: they run more CPUID leaves, and XGETBV. The decoders of recorded
// values are pure and exist on every target; the questions on x86 alone.
// ---------------------------------------------------------------------------
namespace platform {

using CpuidRecord = std::array<std::uint32_t, 4>; // EAX, EBX, ECX, EDX

constexpr std::uint32_t kExtendedLeaves = 0x80000000; // the first extended leaf reports the highest one

#if WEIGHBITS_X86
// CPUID of `leaf`, sub-leaf `subleaf`, or zeros past the highest leaf of its
// range (basic leaves, or extended ones from 0x80000000), where a processor
// answers with the data of some other leaf.
inline CpuidRecord cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0)
{
    const std::uint32_t highest = cpuidInstruction(leaf & kExtendedLeaves, 0)[kCpuidEax];
    if (highest < leaf) {
        return {0, 0, 0, 0};
    }
    return cpuidInstruction(leaf, subleaf);
}

constexpr std::uint32_t kLeaf1EcxSsse3 = 1u << 9;
constexpr std::uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr std::uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr std::uint64_t kXcr0SseAndAvxState = 0x6; // bit 1: XMM registers, bit 2: upper halves of YMM
constexpr std::uint32_t kLeaf7EbxAvx2 = 1u << 5;

inline bool cpuHasSsse3()
{
    return (cpuid(1)[kCpuidEcx] & kLeaf1EcxSsse3) != 0;
}

// AVX2 is usable when the CPU has AVX and AVX2 and the OS saves the XMM and
// YMM registers on a context switch. XCR0 is read only after CPUID has
// reported OSXSAVE: XGETBV faults otherwise.
inline bool cpuCanRunAvx2()
{
    const std::uint32_t ecx = cpuid(1)[kCpuidEcx];
    if ((ecx & kLeaf1EcxOsxsave) == 0 || (ecx & kLeaf1EcxAvx) == 0) {
        return false;
    }
    if ((xgetbvXcr0() & kXcr0SseAndAvxState) != kXcr0SseAndAvxState) {
        return false;
    }
    return (cpuid(7, 0)[kCpuidEbx] & kLeaf7EbxAvx2) != 0;
}
#endif

constexpr std::uint32_t kLeaf7EbxAvx512f = 1u << 16;
constexpr std::uint32_t kLeaf7EbxAvx512bw = 1u << 30;
constexpr std::uint32_t kLeaf7EbxAvx512vl = 1u << 31;
constexpr std::uint32_t kLeaf7EcxAvx512Vpopcntdq = 1u << 14;
// Bits 1 and 2 as for AVX; 5: the opmask registers, 6: the upper halves of
// ZMM0-15, 7: ZMM16-31.
constexpr std::uint64_t kXcr0Avx512State = 0xE6;

// What the AVX-512 peers may use: F and BW (the 64-byte byte operations and
// masks), and on top of them VL and VPOPCNTDQ.
struct Avx512Support {
    bool bw;
    bool vpopcntdq;
};

// The decision from XCR0 and CPUID.7.0:EBX and ECX: nothing unless the OS
// saves all of the opmask and ZMM state.
constexpr Avx512Support decodeAvx512(std::uint64_t xcr0, std::uint32_t leaf7Ebx, std::uint32_t leaf7Ecx)
{
    constexpr std::uint32_t fBw = kLeaf7EbxAvx512f | kLeaf7EbxAvx512bw;
    const bool bw = (xcr0 & kXcr0Avx512State) == kXcr0Avx512State && (leaf7Ebx & fBw) == fBw;
    const bool vpopcntdq = bw && (leaf7Ebx & kLeaf7EbxAvx512vl) != 0 && (leaf7Ecx & kLeaf7EcxAvx512Vpopcntdq) != 0;
    return {bw, vpopcntdq};
}

#if WEIGHBITS_X86
// XCR0 is read only after CPUID has reported OSXSAVE: XGETBV faults
// otherwise, and without it the OS saves no vector state of AVX or later.
inline Avx512Support cpuAvx512Support()
{
    if ((cpuid(1)[kCpuidEcx] & kLeaf1EcxOsxsave) == 0) {
        return {false, false};
    }
    const CpuidRecord leaf7 = cpuid(7, 0);
    return decodeAvx512(xgetbvXcr0(), leaf7[kCpuidEbx], leaf7[kCpuidEcx]);
}
#endif

// The display family, model and stepping, from CPUID.1:EAX. The extended
// family adds to a base family of 0xF only, and the extended model is the
// high nibble of the model for base families 6 and 0xF only.
struct CpuSignature {
    unsigned family;
    unsigned model;
    unsigned stepping;
};

constexpr CpuSignature decodeSignature(std::uint32_t eax)
{
    const unsigned stepping = eax & 0xF;
    const unsigned baseModel = (eax >> 4) & 0xF;
    const unsigned baseFamily = (eax >> 8) & 0xF;
    const unsigned extendedModel = (eax >> 16) & 0xF;
    const unsigned extendedFamily = (eax >> 20) & 0xFF;
    const unsigned family = baseFamily == 0xF ? baseFamily + extendedFamily : baseFamily;
    const unsigned model = baseFamily == 0x6 || baseFamily == 0xF ? (extendedModel << 4) + baseModel : baseModel;
    return {family, model, stepping};
}

#if WEIGHBITS_X86
inline CpuSignature cpuSignature()
{
    return decodeSignature(cpuid(1)[kCpuidEax]);
}

// The vendor string of leaf 0, "GenuineIntel" or "AuthenticAMD": EBX, EDX,
// ECX, four characters each.
inline std::string cpuVendor()
{
    const CpuidRecord r = cpuid(0);
    std::string vendor;
    for (const std::uint32_t reg : {r[kCpuidEbx], r[kCpuidEdx], r[kCpuidEcx]}) {
        for (unsigned shift = 0; shift < 32; shift += 8) {
            vendor += static_cast<char>((reg >> shift) & 0xFF);
        }
    }
    return vendor;
}
#endif

// The brand string as the processor stores it, without the padding before and
// after it: 48 bytes, NUL-terminated, often led by spaces.
inline std::string trimBrand(const std::string& raw)
{
    const std::string text = raw.substr(0, raw.find('\0'));
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

#if WEIGHBITS_X86
// The brand string of extended leaves 0x80000002 to 0x80000004, trimmed;
// empty on a processor without them.
inline std::string cpuBrand()
{
    std::string raw;
    for (std::uint32_t leaf = kExtendedLeaves + 2; leaf <= kExtendedLeaves + 4; ++leaf) {
        for (const std::uint32_t reg : cpuid(leaf)) {
            for (unsigned shift = 0; shift < 32; shift += 8) {
                raw += static_cast<char>((reg >> shift) & 0xFF);
            }
        }
    }
    return trimBrand(raw);
}
#endif

} // namespace platform
