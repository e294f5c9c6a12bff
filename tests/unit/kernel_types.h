// The kernels of the routine list as a GoogleTest type list, so that typed
// tests cover every kernel that the program times.
#pragma once

#include "routines.h"

#include <gtest/gtest.h>

namespace reference {
template <class List>
struct GTestTypes;

template <class... Kernels>
struct GTestTypes<KernelList<Kernels...>> {
    using type = ::testing::Types<Kernels...>;
};

using AllKernelTypes = GTestTypes<AllKernels>::type;
} // namespace reference
