// The list of the routines that weighbits times, in the order of the report:
// every driver on every kernel, then the block-accumulating counter, so three
// routines per kernel of AllKernels and one more. The program, the benchmark
// cross-check, the fuzzer and the tests all run this list, so a kernel written
// in kernels.h and added to AllKernels is covered by every one of them.
#pragma once

#include "counters.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// A compile-time list of kernel classes.
template <class... Kernels>
struct KernelList {
};

// Every kernel, in the order that the report shows them.
using AllKernels = KernelList<MPopcnt_Base, MPopcnt_Mx86, MPopcnt_Table, MPopcnt_HakBase, MPopcnt_HakBaseFast>;

// One array driver on a kernel: the printf format of its report name, whose
// one %s is the kernel's name, and the function.
struct KernelDriver {
    const char* nameFormat;
    MPopcntArrayFn* fn;
};

// The array drivers on one kernel, in report order. Each name format is
// written here alone; the program formats its report lines from it.
template <class Kernel>
constexpr std::array<KernelDriver, 3> kKernelDrivers = {{
    {"mpopcnt_array<%s>", mpopcnt_array<Kernel>},
    {"mpopcnt_array_2loop<%s>", mpopcnt_array_2loop<Kernel>},
    {"mpopcnt_array_4loop<%s>", mpopcnt_array_4loop<Kernel>},
}};

// The block-accumulating counter, the last routine of the report.
constexpr char kHakRoutineName[] = "mpopcnt_array_hak";

struct Routine {
    std::string name; // as on the report line, "mpopcnt_array_2loop<MPopcnt_Table>"
    MPopcntArrayFn* fn;
    bool needsPopcnt; // run only when cpuHasPopcnt() says yes
};

// The report name of `driver` on the kernel `kernelName`: the format's
// length is measured first, so no name is ever cut.
inline std::string driverName(const KernelDriver& driver, const char* kernelName)
{
    const int length = std::snprintf(nullptr, 0, driver.nameFormat, kernelName);
    std::string name(static_cast<std::size_t>(length), '\0');
    std::snprintf(&name[0], name.size() + 1, driver.nameFormat, kernelName);
    return name;
}

// The array drivers on one kernel, in report order.
template <class Kernel>
std::vector<Routine> driversOn()
{
    std::vector<Routine> list;
    for (const KernelDriver& driver : kKernelDrivers<Kernel>) {
        list.push_back({driverName(driver, Kernel::name), driver.fn, Kernel::needsPopcnt});
    }
    return list;
}

namespace detail {
template <class... Kernels>
std::vector<Routine> makeRoutines(KernelList<Kernels...>)
{
    std::vector<Routine> list;
    for (const auto& drivers : {driversOn<Kernels>()...}) {
        list.insert(list.end(), drivers.begin(), drivers.end());
    }
    list.push_back({kHakRoutineName, mpopcnt_array_hak, false});
    return list;
}
} // namespace detail

// All routines, in report order, whether or not this CPU can run them.
inline const std::vector<Routine>& allRoutines()
{
    static const std::vector<Routine> list = detail::makeRoutines(AllKernels{});
    return list;
}
