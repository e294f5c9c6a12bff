// How the peers ask for instructions beyond the target's baseline: a target
// attribute on each function that uses them, never a compiler flag, so that no
// other code in the build can be compiled into those instructions.
#pragma once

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
