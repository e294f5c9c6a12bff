// How the peers ask for instructions beyond the target's baseline: a target
// attribute on each function that uses them, never a compiler flag, so that no
// other code in the build can be compiled into those instructions.
#pragma once

#if defined(PEERS_PORTABLE_INTRINSICS)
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
