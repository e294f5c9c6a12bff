// The kernels of the routine list as a GoogleTest type list, so that typed
// tests cover every kernel that the program times, and the fixture that skips
// the ones this CPU cannot run.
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

// A typed-test fixture that skips a kernel this CPU cannot run.
template <class Kernel>
class KernelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Kernel::needsPopcnt && !cpuHasPopcnt()) {
            GTEST_SKIP() << "this CPU has no POPCNT";
        }
    }
};
} // namespace reference
