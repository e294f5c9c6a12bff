// Every compiler and CPU difference of the program, in one place: the target
// check, the native word, the POPCNT instruction, CPUID and the compiler's
// name. Nothing outside this file tests a compiler or architecture macro.
//
// POPCNT is reached through GNU inline assembly (GCC, Clang, MinGW) or the
// MSVC intrinsics. Neither needs a compiler flag such as -mpopcnt, so no other
// code in the program can be compiled into POPCNT, and the instruction still
// expands inline inside the drivers' loops.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

#if !(defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86))
#error "weighbits is built for 32-bit or 64-bit x86 only"
#endif

// The native word: pointer-wide, 64 bits on 64-bit targets and 32 on 32-bit
// ones. Lengths, sums and counts are all native words.
using NativeWord = std::uintptr_t;

constexpr unsigned kWordBits = sizeof(NativeWord) * CHAR_BIT;
constexpr unsigned kWordBytes = sizeof(NativeWord);
static_assert(kWordBits == 64 || kWordBits == 32, "x86 has 32-bit and 64-bit words only");

#define WEIGHBITS_STR2(x) #x
#define WEIGHBITS_STR(x) WEIGHBITS_STR2(x)

#if defined(__GNUC__) || defined(__clang__)
#include <cpuid.h>

namespace platform {
// Source and destination are one register: POPCNT's false dependency on its
// destination (on several Intel cores) then costs nothing, with no extra
// instruction. The same text gives the 64-bit or 32-bit form by operand type.
inline NativeWord hardwarePopcount(NativeWord v)
{
    __asm__("popcnt %0, %0" : "+r"(v) : : "cc");
    return v;
}

// CPUID leaf 1, sub-leaf 0, stored as EAX, EBX, ECX, EDX.
inline std::array<std::uint32_t, 4> cpuidLeaf1()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    return {eax, ebx, ecx, edx};
}
} // namespace platform

#elif defined(_MSC_VER)
#include <intrin.h>

namespace platform {
inline NativeWord hardwarePopcount(NativeWord v)
{
#if defined(_M_X64)
    return __popcnt64(v);
#else
    return __popcnt(v);
#endif
}

inline std::array<std::uint32_t, 4> cpuidLeaf1()
{
    int regs[4] = {};
    __cpuidex(regs, 1, 0);
    return {static_cast<std::uint32_t>(regs[0]), static_cast<std::uint32_t>(regs[1]),
            static_cast<std::uint32_t>(regs[2]), static_cast<std::uint32_t>(regs[3])};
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

// CPUID.1:ECX bit 23 reports POPCNT. No other bit is read.
constexpr std::uint32_t kCpuidEcxPopcnt = 0x800000;
constexpr std::size_t kCpuidEcx = 2; // index of ECX in the EAX, EBX, ECX, EDX record

// Whether the hardware kernel may run on this processor.
inline bool cpuHasPopcnt()
{
    return (platform::cpuidLeaf1()[kCpuidEcx] & kCpuidEcxPopcnt) != 0;
}
