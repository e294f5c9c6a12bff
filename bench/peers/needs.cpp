// The table of needs, one row a need, for each architecture; the probes are
// the program's CPU probe (platform.h) and, on AArch64, the kernel's
// hardware capabilities (isa.h).
#include "needs.h"

#include "counters.h"
#include "isa.h"

namespace peers {
namespace {
bool always()
{
    return true;
}

// Each architecture's table is built on first use: the entries' lists,
// built during static initialisation by the tests, ask for it.
#if WEIGHBITS_X86
platform::Avx512Support avx512Support()
{
    static const platform::Avx512Support support = platform::cpuAvx512Support();
    return support;
}

// The instructions of AVX-512 beyond AVX2's: the mask ones, VPTERNLOG, and
// any VEX or EVEX one that names a ZMM or mask register, one of XMM16 to
// YMM31, or masks or broadcasts ("{").
const std::vector<Need>& table()
{
    static const std::vector<Need> rows = {
        {.needs = Needs::baseline,
         .name = "baseline",
         .level = "baseline",
         .buildsOn = nullptr,
         .skip = "",
         .cpuinfoFlags = {},
         .instructions = {},
         .probe = always},
        // The program's own probe, so that a peer and a routine that need POPCNT
        // are always run or skipped together.
        {.needs = Needs::popcnt,
         .name = "popcnt",
         .level = "x86-64-v2",
         .buildsOn = "baseline",
         .skip = "skipped: this CPU lacks POPCNT",
         .cpuinfoFlags = {"popcnt"},
         .instructions = {"^popcnt[wlq]?( |$)"},
         .probe = cpuHasPopcnt},
        {.needs = Needs::ssse3,
         .name = "ssse3",
         .level = "x86-64-v2",
         .buildsOn = "baseline",
         .skip = "skipped: this CPU lacks SSSE3",
         .cpuinfoFlags = {"ssse3"},
         .instructions = {"^pshufb( |$)"},
         .probe = platform::cpuHasSsse3},
        // Linux lists avx2 and avx512* only when the kernel saves the 256-bit or
        // the 512-bit and opmask registers, as the probe's XGETBV asks.
        {.needs = Needs::avx2,
         .name = "avx2",
         .level = "x86-64-v3",
         .buildsOn = "x86-64-v2",
         .skip = "skipped: this CPU or OS lacks AVX2",
         .cpuinfoFlags = {"avx2"},
         .instructions = {"^v[a-z0-9]+( |$)"},
         .probe =
             [] {
                 static const bool usable = platform::cpuCanRunAvx2();
                 return usable;
             }},
        {.needs = Needs::avx512bw,
         .name = "avx512bw",
         .level = "x86-64-v4",
         .buildsOn = "x86-64-v3",
         .skip = "skipped: this CPU or OS lacks AVX-512 BW",
         .cpuinfoFlags = {"avx512f", "avx512bw"},
         .instructions = {"^(k[a-z]+|vpternlog[dq])( |$)",
                          "^v[a-z0-9]+ .*(%zmm|%k[0-7]|%[xy]mm(1[6-9]|2[0-9]|3[01])|[{])"},
         .probe = [] { return avx512Support().bw; }},
        {.needs = Needs::avx512vpopcntdq,
         .name = "avx512vpopcntdq",
         .level = "x86-64-v4+vpopcntdq",
         .buildsOn = "x86-64-v4",
         .skip = "skipped: this CPU or OS lacks AVX-512 VPOPCNTDQ",
         .cpuinfoFlags = {"avx512f", "avx512bw", "avx512vl", "avx512_vpopcntdq"},
         .instructions = {"^vpopcnt[dq]( |$)"},
         .probe = [] { return avx512Support().vpopcntdq; }},
    };
    return rows;
}
#else
// SVE's instructions are those that name a Z or P register and those that
// read or scale by the vector length (RDVL, ADDVL, CNTB, INCD and the like);
// Advanced SIMD's, the baseline's, are any function's.
const std::vector<Need>& table()
{
    static const std::vector<Need> rows = {
        {.needs = Needs::baseline,
         .name = "baseline",
         .level = "armv8-a",
         .buildsOn = nullptr,
         .skip = "",
         .cpuinfoFlags = {},
         .instructions = {},
         .probe = always},
        // The routines' hardware kernel is x86's POPCNT: compiled, never run.
        {.needs = Needs::popcnt,
         .name = "popcnt",
         .level = nullptr,
         .buildsOn = nullptr,
         .skip = "skipped: this CPU lacks POPCNT",
         .cpuinfoFlags = {"popcnt"},
         .instructions = {},
         .probe = cpuHasPopcnt},
        {.needs = Needs::sve,
         .name = "sve",
         .level = "armv8-a+sve",
         .buildsOn = "armv8-a",
         .skip = "skipped: this CPU or OS lacks SVE",
         .cpuinfoFlags = {"sve"},
         .instructions = {"^[a-z0-9.]+ (.*[^a-z0-9])?[zp][0-9]+([^a-z0-9]|$)",
                          "^(rdvl|addvl|addpl|setffr|((sq|uq)?(inc|dec)|cnt)[bhwd])( |$)"},
         .probe = [] { return PEERS_HWCAP_HAS(SVE); }},
        {.needs = Needs::dotprod,
         .name = "dotprod",
         .level = "armv8-a+dotprod",
         .buildsOn = "armv8-a",
         .skip = "skipped: this CPU or OS lacks the dot product (UDOT)",
         .cpuinfoFlags = {"asimddp"},
         .instructions = {"^[su]dot v"},
         .probe = [] { return PEERS_HWCAP_HAS(ASIMDDP); }},
    };
    return rows;
}
#endif

const Need* find(Needs needs)
{
    for (const Need& row : table()) {
        if (row.needs == needs) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

const std::vector<Need>& allNeeds()
{
    return table();
}

bool canRun(Needs needs)
{
    const Need* row = find(needs);
    return row != nullptr && row->probe();
}

std::string skipReason(Needs needs)
{
    const Need* row = find(needs);
    return row != nullptr ? row->skip : "";
}

const char* needsName(Needs needs)
{
    const Need* row = find(needs);
    return row != nullptr ? row->name : "";
}

} // namespace peers
