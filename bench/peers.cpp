#include "peers.h"

#include <bit>
#include <cstring>

namespace peers {
namespace {
// The plain loop: whole words, then the leftover bytes.
inline NativeWord countWords(const unsigned char* bytes, NativeWord length)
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
} // namespace

NativeWord popcountLoop(const void* data, NativeWord length)
{
    return countWords(static_cast<const unsigned char*>(data), length);
}

// The same loop, with the compiler free to use POPCNT in this one function.
// MSVC has no per-function target; its std::popcount picks POPCNT at run time.
#if defined(__GNUC__)
#define PEERS_TARGET_POPCNT __attribute__((target("popcnt")))
#else
#define PEERS_TARGET_POPCNT
#endif

PEERS_TARGET_POPCNT NativeWord popcountLoopWithPopcnt(const void* data, NativeWord length)
{
    return countWords(static_cast<const unsigned char*>(data), length);
}
} // namespace peers
