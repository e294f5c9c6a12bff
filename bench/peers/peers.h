// The peers: other ways to count the same buffer, set beside weighbits'
// routines. Three are what a user would otherwise write, a std::popcount loop
// over native words at the target's baseline, compiled for POPCNT and
// compiled for AVX-512 with VPOPCNTDQ; five are the fastest published ways to
// count bits on x86 (a nibble lookup with SSSE3 and with AVX2, the
// Harley-Seal carry-save adder on AVX2 and on AVX-512 F and BW, and VPOPCNTQ
// on 64-byte vectors); the last, the read limit, only reads the buffer, which
// no count can do faster. That is the list of an x86 build. An AArch64 build
// lists its own peers instead: the std::popcount loop at the baseline
// (armv8-a, with Advanced SIMD) and compiled for SVE, CNT on 16-byte NEON
// vectors widened by UADALP, by byte adds, and by the dot product (UDOT),
// the Harley-Seal carry-save adder on NEON vectors with one running state
// and with two, CNT on whole SVE vectors, and the read limit.
//
// Each peer has the routines' type, MPopcntArrayFn, and takes any start and
// any length. A peer that needs instructions beyond the baseline is compiled
// for them by a target attribute on its own functions only (the SVE peers by
// a flag on their own file only, see isa.h), and may run only once canRun()
// has said yes.
#pragma once

#include "counters.h"
#include "needs.h"

#include <optional>
#include <string>
#include <vector>

namespace peers {

// One function of a peer's code: its name as the disassembly gives it, what
// it is compiled for, and the mnemonics that its code must hold, separated
// by spaces; without them it would time the baseline under the peer's name.
// A mnemonic written "vpopcntq/popcnt" is the first where the compiler
// vectorises loops at the build's optimisation level, the second elsewhere;
// one written "cnt:sve" is the form of the mnemonic that the instructions of
// that need match (needs.h), SVE's on Z registers, not Advanced SIMD's of the
// same name, and "*:sve" any instruction of that need. On AArch64 a baseline
// function may name mnemonics too: its NEON instructions. fn is the function
// itself where it has the routines' type, so that every one is tested;
// readBytes, for the read limit's, the width of its loads.
struct Code {
    std::string function;
    Needs needs;
    std::string instructions;
    MPopcntArrayFn* fn = nullptr;
    std::optional<unsigned> readBytes = std::nullopt;
};

// The vector width of an SVE loop and of the SVE read limit: the run's
// vector length, known only at run time (sveVectorBytes()).
constexpr unsigned kScalableVector = 0;

// The shape of a hand-written peer's loop, as its source has it: the width of
// its vectors (kScalableVector for SVE's), how many it takes per pass of the
// loop (a block), and how many vector ALU instructions that pass runs, its
// loads and the compiler's register copies left out. bench/compare divides
// them over a known core's vector pipes for the fewest cycles per word the
// loop can take; the tests check the ratio against the disassembly.
struct Loop {
    unsigned vectorBytes;
    unsigned vectorsPerBlock;
    unsigned vectorInstructionsPerBlock;
};

// The one description of a peer: the benchmark, its JSON context and every
// test take a peer's name and facts from here.
struct Peer {
    std::string name;  // as the benchmark reports it, "peer:avx2-harley-seal"
    std::string title; // what it is, in a few words
    MPopcntArrayFn* fn;
    Needs needs;
    bool counts; // false for the read limit, whose result is not a count
    // The functions of its code: fn is one of them (the read limit has one
    // for each width).
    std::vector<Code> code;
    // Only for a loop written by hand: the compiler shapes the std::popcount
    // loops. The main loop of fn, code's first function.
    std::optional<Loop> loop = std::nullopt;
};

// The peer's loop as this run has it: an SVE loop's vectors at the run's
// vector length, and none where SVE cannot run.
std::optional<Loop> loopThisRun(const Peer& peer);

// Every peer, in the benchmark's order, whether or not this CPU can run it.
const std::vector<Peer>& allPeers();

NativeWord popcountLoop(const void* data, NativeWord length);
NativeWord popcountLoopWithPopcnt(const void* data, NativeWord length);
NativeWord ssse3Lookup(const void* data, NativeWord length);
NativeWord avx2Lookup(const void* data, NativeWord length);
NativeWord avx2HarleySeal(const void* data, NativeWord length);
NativeWord popcountLoopWithAvx512(const void* data, NativeWord length);
NativeWord avx512Vpopcnt(const void* data, NativeWord length);
NativeWord avx512HarleySeal(const void* data, NativeWord length);

// AArch64's (arm_neon.cpp and arm_sve.cpp).
NativeWord neonVcnt(const void* data, NativeWord length);
NativeWord neonHarleySeal(const void* data, NativeWord length);
NativeWord popcountLoopWithSve(const void* data, NativeWord length);
NativeWord sveCnt(const void* data, NativeWord length);
NativeWord neonCntAdd(const void* data, NativeWord length);
NativeWord neonUdot(const void* data, NativeWord length);
NativeWord neonHarleySealTwoStates(const void* data, NativeWord length);
// The SVE vector length in bytes, 16 to 256; only where canRun(Needs::sve).
unsigned sveVectorBytes();

// The read limit: loads every byte once and returns the XOR of every byte
// shifted to its place in a native word (byte i of the buffer in byte
// i % kWordBytes of the result), so that no load can be left out. It loads
// in the widest vectors that this CPU and OS allow (readLimitVectorBytes()):
// on x86, 64 bytes where AVX-512 F and BW are usable, else 32; on AArch64,
// whole SVE vectors where SVE is usable and its vectors are wider than
// NEON's, else 16-byte NEON vectors, 64 bytes a round.
NativeWord readLimit256(const void* data, NativeWord length);
NativeWord readLimit512(const void* data, NativeWord length);
NativeWord readLimitNeon(const void* data, NativeWord length);
NativeWord readLimitSve(const void* data, NativeWord length);
unsigned readLimitVectorBytes();

} // namespace peers
