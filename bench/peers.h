// What a user would otherwise write: a std::popcount loop over native words,
// once at the target's baseline and once compiled for POPCNT.
#pragma once

#include "kernels.h"

namespace peers {
NativeWord popcountLoop(const void* data, NativeWord length);
// Calls POPCNT: only after cpuHasPopcnt() has said yes.
NativeWord popcountLoopWithPopcnt(const void* data, NativeWord length);
} // namespace peers
