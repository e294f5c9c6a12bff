// Placements: further copies of the routines' machine code, linked into
// weighbits_bench at other addresses. The same code can run at different
// rates where it lies, since a core's branch predictors and fetch are
// indexed by address bits; a routine timed at several placements shows how
// far its rate moves for that reason alone.
//
// copies.cpp holds the routines, instantiated as the program does,
// and a table of their addresses; the build links it several times with its
// symbols renamed ("p3_" before each) and padding of a different size before
// each copy (cmake/WeighbitsPlacements.cmake). A build that cannot rename symbols (MSVC,
// LTO) has no copies.
#pragma once

#include "routines.h"

#include <array>
#include <cstddef>
#include <vector>

namespace bench {

namespace detail {
template <class... Kernels>
constexpr auto routineFunctions(KernelList<Kernels...>)
{
    std::array<MPopcntArrayFn*, (kKernelDrivers<Kernels>.size() + ... + 1)> functions{};
    std::size_t next = 0;
    for (const auto& drivers : {kKernelDrivers<Kernels>...}) {
        for (const KernelDriver& driver : drivers) {
            functions[next++] = driver.fn;
        }
    }
    functions[next] = mpopcnt_array_hak;
    return functions;
}
} // namespace detail

// The routines' functions in the order of allRoutines(), known at compile
// time, so that each copy's table is constant data and needs no code to set
// it up.
constexpr auto kRoutineFunctions = detail::routineFunctions(AllKernels{});
using PlacementTable = decltype(kRoutineFunctions);

// What a placement's benchmark name adds to its routine's:
// "mpopcnt_array<MPopcnt_Base>@placement3". Nothing else has an "@", so a
// filter on a routine's name selects its placements too, and "@placement"
// selects them alone.
constexpr char kPlacementMark[] = "@placement";

// Each copy's table, the first copy first; empty in a build without copies.
const std::vector<const PlacementTable*>& placementTables();

} // namespace bench
