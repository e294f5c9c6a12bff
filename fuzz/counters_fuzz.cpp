// libFuzzer target: every routine of the list against an independent count,
// on arbitrary bytes at any length and at every start the counters accept.
//
// Input: one byte of start offset, two bytes of length (little-endian, taken
// modulo the bytes that follow + 1), then the bytes to count.
#include "reference.h"
#include "routines.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(const Routine& routine, const unsigned char* start, NativeWord length, NativeWord expected)
{
    const NativeWord got = routine.fn(start, length);
    if (got != expected) {
        std::printf("%s counted %lu bits in %lu bytes, expected %lu\n", routine.name.c_str(),
                    static_cast<unsigned long>(got), static_cast<unsigned long>(length),
                    static_cast<unsigned long>(expected));
        std::abort();
    }
}

const bool hasPopcnt = cpuHasPopcnt();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    const std::size_t available = size - 3;
    const std::size_t length = (input[1] | std::size_t{input[2]} << 8) % (available + 1);
    // A word or more needs a word-aligned start; fewer bytes may start anywhere.
    const std::size_t offset = length < kWordBytes ? input[0] % kWordBytes : 0;

    // Exactly offset + length bytes, so the address sanitizer sees any read
    // past the end. new[] aligns to at least the native word.
    const auto storage = std::make_unique<unsigned char[]>(offset + length);
    unsigned char* start = storage.get() + offset;
    std::memcpy(start, input + 3, length);
    const NativeWord expected = reference::countBytes(start, length);

    for (const Routine& routine : allRoutines()) {
        if (!routine.needsPopcnt || hasPopcnt) {
            check(routine, start, length, expected);
        }
    }
    return 0;
}
