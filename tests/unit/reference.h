// An independent count to check the kernels and counters against, and the
// test data they share.
#pragma once

#include "kernels.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace reference {

// Clears the lowest set bit until none is left: a method no kernel uses.
inline NativeWord countBits(std::uint64_t v)
{
    NativeWord count = 0;
    for (; v != 0; v &= v - 1) {
        ++count;
    }
    return count;
}

inline NativeWord countBytes(const unsigned char* data, std::size_t length)
{
    NativeWord count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        count += countBits(data[i]);
    }
    return count;
}

// Word-aligned storage for byte buffers, as the counters require.
class AlignedBytes {
public:
    explicit AlignedBytes(std::size_t length, unsigned char fill = 0)
        : words_(length / sizeof(NativeWord) + 1), length_(length)
    {
        for (std::size_t i = 0; i < length_; ++i) {
            data()[i] = fill;
        }
    }

    unsigned char* data() { return reinterpret_cast<unsigned char*>(words_.data()); }
    std::size_t size() const { return length_; }

    void randomize(std::uint32_t seed)
    {
        std::mt19937 gen(seed);
        for (std::size_t i = 0; i < length_; ++i) {
            data()[i] = static_cast<unsigned char>(gen());
        }
    }

private:
    std::vector<NativeWord> words_;
    std::size_t length_;
};

// Names the kernels in typed-test output.
struct KernelNames {
    template <class T>
    static std::string GetName(int)
    {
        return T::name;
    }
};

// Names fixed-width types by their width.
struct WidthNames {
    template <class T>
    static std::string GetName(int)
    {
        return std::to_string(sizeof(T) * 8) + "bit";
    }
};

} // namespace reference
