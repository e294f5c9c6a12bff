// How the peers ask for instructions beyond the target's baseline, and the
// one place in the peers that tells the architectures apart.
//
// x86: a target attribute on each function that uses them, never a compiler
// flag, so that no other code in the build can be compiled into those
// instructions.
//
// AArch64: Advanced SIMD (NEON) is part of the baseline and needs nothing.
// Clang's SVE intrinsics need SVE for their whole file, so the SVE peers
// live in one file (arm_sve.cpp) that alone is compiled with
// -march=armv8-a+sve. The dot product (UDOT) is one instruction of one peer,
// which gets it from a target attribute on its own function
// (PEERS_DOTPROD_TARGET): Clang 14 declares the intrinsic only where the
// whole file has the feature, so the instruction is written as assembly,
// which the attribute lets the assembler take. Each runs only where its
// probe says yes: on Linux when the kernel reports the feature in the
// auxiliary vector (AT_HWCAP, PEERS_HWCAP_HAS), and on any other OS never,
// since no probe is written there (Apple's cores have NEON and no SVE).
#pragma once

#include "platform.h"

#if WEIGHBITS_AARCH64
#include <arm_neon.h>
#if defined(__linux__)
#include <sys/auxv.h>
// Whether the kernel reports HWCAP_<feature> (ASIMDDP, SVE, ...).
#define PEERS_HWCAP_HAS(feature) ((getauxval(AT_HWCAP) & HWCAP_##feature) != 0)
#else
#define PEERS_HWCAP_HAS(feature) false
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#define PEERS_ALWAYS_INLINE __forceinline
#define PEERS_HIDE_ORIGIN(vector)
#define PEERS_DOTPROD_TARGET
#define PEERS_UDOT(acc, a, b) ((acc) = vdotq_u32((acc), (a), (b)))
#else
// A helper that must be compiled into its caller, and so for the caller's
// target, at every optimisation level.
#define PEERS_ALWAYS_INLINE inline __attribute__((always_inline))
// Hides from the optimiser how a vector register's value was computed, at no
// cost in instructions: an empty assembly statement that may have changed it.
#define PEERS_HIDE_ORIGIN(vector) __asm__("" : "+w"(vector))
#if defined(__clang__)
#define PEERS_DOTPROD_TARGET __attribute__((target("dotprod")))
#else
// GCC's assembler directive follows the attribute's architecture; the dot
// product is an option of Armv8.2 on, so a CPU that has it has the rest of
// Armv8.2 too.
#define PEERS_DOTPROD_TARGET __attribute__((target("arch=armv8.2-a+dotprod")))
#endif
// acc's 32-bit lanes += the dot products of a's and b's bytes, four a lane.
#define PEERS_UDOT(acc, a, b) __asm__("udot %0.4s, %1.16b, %2.16b" : "+w"(acc) : "w"(a), "w"(b))
#endif

#elif defined(PEERS_PORTABLE_INTRINSICS)
// The peers' own source built for any x86 CPU, for the tests of the AVX-512
// peers where the CPU lacks AVX-512: the intrinsics come from portable
// implementations (the tests' peers_portable_intrinsics.h), and no function
// has a target, which would compile them into the instructions after all.
#include "peers_portable_intrinsics.h"
#define PEERS_TARGET(isa)
#define PEERS_ALWAYS_INLINE inline
#else

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics pass _mm512_undefined_epi32(), a vector
// initialised from itself, as the unused source of their unmasked forms, and
// -Wuninitialized then warns inside the header wherever one is inlined. The
// warning stays on for every line outside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#if defined(__GNUC__) || defined(__clang__)
#include <immintrin.h>
#define PEERS_TARGET(isa) __attribute__((target(isa)))
// A helper that must be compiled into its caller, and so for the caller's
// target, at every optimisation level.
#define PEERS_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
// MSVC compiles any intrinsic without a target and has no per-function one.
#define PEERS_TARGET(isa)
#define PEERS_ALWAYS_INLINE __forceinline
#else
#error "the peers need GCC, Clang or MSVC for their target attributes and intrinsics"
#endif

#endif

#if WEIGHBITS_X86
// The low 64-bit lane of v as a native word. A 32-bit target has no 64-bit
// register to move it to and takes the lane's low half: a count modulo 2^32,
// as every count there returns it, or the read limit's lanes, which it folds
// to 32 bits first.
PEERS_ALWAYS_INLINE PEERS_TARGET("sse2") NativeWord lowLane(__m128i v)
{
#if defined(__x86_64__) || defined(_M_X64)
    return static_cast<NativeWord>(_mm_cvtsi128_si64(v));
#else
    return static_cast<NativeWord>(static_cast<unsigned>(_mm_cvtsi128_si32(v)));
#endif
}
#endif
