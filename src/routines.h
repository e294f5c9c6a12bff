// The list of the sixteen routines that weighbits times: every driver on every
// kernel, then the block-accumulating counter, in the order of the report.
// The benchmark cross-check, the fuzzer and the tests iterate this list, so a
// kernel added to AllKernels is covered by all of them. main keeps its own
// explicit sequence of calls, which the whole-program test checks against
// this list's names and order.
#pragma once

#include "counters.h"

#include <string>
#include <vector>

// A compile-time list of kernel classes.
template <class... Kernels>
struct KernelList {
};

// Every kernel, in the order that the report shows them.
using AllKernels = KernelList<MPopcnt_Base, MPopcnt_Mx86, MPopcnt_Table, MPopcnt_HakBase, MPopcnt_HakBaseFast>;

struct Routine {
    std::string name; // as on the report line, "mpopcnt_array_2loop<MPopcnt_Table>"
    MPopcntArrayFn* fn;
    bool needsPopcnt; // run only when cpuHasPopcnt() says yes
};

// The three array drivers on one kernel, in report order.
template <class Kernel>
std::vector<Routine> driversOn()
{
    const std::string kernel = Kernel::name;
    return {{"mpopcnt_array<" + kernel + ">", mpopcnt_array<Kernel>, Kernel::needsPopcnt},
            {"mpopcnt_array_2loop<" + kernel + ">", mpopcnt_array_2loop<Kernel>, Kernel::needsPopcnt},
            {"mpopcnt_array_4loop<" + kernel + ">", mpopcnt_array_4loop<Kernel>, Kernel::needsPopcnt}};
}

namespace detail {
template <class... Kernels>
std::vector<Routine> makeRoutines(KernelList<Kernels...>)
{
    std::vector<Routine> list;
    for (const auto& drivers : {driversOn<Kernels>()...}) {
        list.insert(list.end(), drivers.begin(), drivers.end());
    }
    list.push_back({"mpopcnt_array_hak", mpopcnt_array_hak, false});
    return list;
}
} // namespace detail

// All routines, in report order, whether or not this CPU can run them.
inline const std::vector<Routine>& allRoutines()
{
    static const std::vector<Routine> list = detail::makeRoutines(AllKernels{});
    return list;
}
