// What an entry needs beyond the target's baseline, one row of data each:
// its name, its probe, its skip message, the instruction-set level it puts
// an entry at and the level that builds on, the words of /proc/cpuinfo that
// name it, and the instructions that a peer of that need may hold. The
// benchmark, its JSON context (weighbits_needs), bench_entries --needs and
// every test read the needs from this table alone; a new need is one row of
// needs.cpp and its name here.
#pragma once

#include <string>
#include <vector>

namespace peers {

// avx512bw is AVX-512 F and BW; avx512vpopcntdq is those, VL and VPOPCNTDQ;
// sve is AArch64's Scalable Vector Extension, dotprod its Advanced SIMD dot
// product (UDOT). The table of a build holds its own architecture's needs;
// on another's, canRun() is false.
enum class Needs { baseline, popcnt, ssse3, avx2, avx512bw, avx512vpopcntdq, sve, dotprod };

struct Need {
    Needs needs;
    const char* name; // as the entries' "needs" give it
    // The instruction-set level an entry of this need is at, and the level
    // directly below it; a build for a level may use every need of that
    // level and of the levels it builds on, transitively. Several needs may
    // share a level. The baseline's buildsOn is nullptr, and so is the
    // level of a need that no level of this architecture holds (POPCNT, on
    // AArch64, whose routine is compiled and never run).
    const char* level;
    const char* buildsOn;
    const char* skip; // what an entry skipped for it says; "" for the baseline
    // The words of /proc/cpuinfo's "flags" (x86) or "Features" (AArch64)
    // line that must all be there for the need.
    std::vector<std::string> cpuinfoFlags;
    // The instructions that are this need's own, each an extended regular
    // expression (POSIX, as awk takes it) over a line of objdump's
    // disassembly reduced to "mnemonic operands": an instruction that
    // matches one may stand only in a peer's function whose need is this one
    // or a level that builds on it.
    std::vector<std::string> instructions;
    // Whether this CPU, and where it must save the registers the operating
    // system, supports the need.
    bool (*probe)();
};

// The needs of this build's architecture, the baseline first, in the order
// of the level columns.
const std::vector<Need>& allNeeds();

// Whether this CPU and OS can run what `needs` names: its probe's answer,
// false for a need of another architecture.
bool canRun(Needs needs);

// Why an entry that needs `needs` cannot run here: its row's skip message.
std::string skipReason(Needs needs);

// Its name as the entries give it ("" for a need of another architecture).
const char* needsName(Needs needs);

} // namespace peers
