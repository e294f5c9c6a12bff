// The peers: other ways to count the same buffer, set beside weighbits'
// routines. Two are what a user would otherwise write, a std::popcount loop
// over native words at the target's baseline and compiled for POPCNT; three
// are the fastest published ways to count bits on x86 without AVX-512 (a
// nibble lookup with SSSE3 and with AVX2, and the AVX2 Harley-Seal
// carry-save adder); the last, the read limit, only reads the buffer, which
// no count can do faster.
//
// Each peer has the routines' type, MPopcntArrayFn, and takes any start and
// any length. A peer that needs instructions beyond the baseline is compiled
// for them by a target attribute on its own functions only, and may run only
// once canRun() has said yes.
#pragma once

#include "counters.h"

#include <string>
#include <vector>

namespace peers {

// The instructions a peer needs beyond the target's baseline.
enum class Needs { baseline, popcnt, ssse3, avx2 };

// Whether this CPU, and for AVX2 the operating system, which must save the
// 256-bit registers, supports what `needs` names.
bool canRun(Needs needs);

// Why a peer that needs `needs` cannot run here: "skipped: this CPU or OS
// lacks AVX2", "skipped: this CPU lacks SSSE3" or "skipped: this CPU lacks POPCNT".
std::string skipReason(Needs needs);

// The one description of a peer: the benchmark, its JSON context and every
// test take a peer's name and facts from here.
struct Peer {
    std::string name;  // as the benchmark reports it, "peer:avx2-harley-seal"
    std::string title; // what it is, in a few words
    MPopcntArrayFn* fn;
    Needs needs;
    bool counts; // false for the read limit, whose result is not a count
    // The function as the disassembly names it, and the mnemonics that its
    // code must hold: without them it would time the baseline under its name.
    std::string function;
    std::string instructions; // separated by spaces
};

// Every peer, in the benchmark's order, whether or not this CPU can run it.
const std::vector<Peer>& allPeers();

NativeWord popcountLoop(const void* data, NativeWord length);
NativeWord popcountLoopWithPopcnt(const void* data, NativeWord length);
NativeWord ssse3Lookup(const void* data, NativeWord length);
NativeWord avx2Lookup(const void* data, NativeWord length);
NativeWord avx2HarleySeal(const void* data, NativeWord length);

// The read limit: loads every byte once, in 32-byte vectors, and returns the
// XOR of every byte shifted to its place in a native word (byte i of the
// buffer in byte i % kWordBytes of the result), so that no load can be left
// out.
NativeWord readLimit(const void* data, NativeWord length);

} // namespace peers
