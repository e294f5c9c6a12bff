// The benchmark's entries: every routine of the program's list, in report
// order, then every peer, each with what it needs and whether it counts bits.
// weighbits_bench registers them in this order and describes them in its
// JSON context as weighbits_entries; bench_entries prints them for the tests.
#pragma once

#include "peers.h"

#include <optional>
#include <string>
#include <vector>

namespace bench {

enum class Kind { routine, peer };

struct Entry {
    std::string name; // as the benchmark reports it
    Kind kind;
    std::string title; // a peer's "what it is"; empty for a routine
    peers::Needs needs;
    bool counts; // false for an entry whose result is not a bit count
    MPopcntArrayFn* fn;
    std::optional<peers::Loop> loop; // a hand-written peer's loop shape, as this run has it
};

// The routines, then the peers, whether or not this CPU can run them.
const std::vector<Entry>& allEntries();

// "routine" or "peer".
const char* kindName(Kind kind);

// `text` as a JSON string, quotes included: quote, backslash and control
// characters escaped, every other byte as it is.
std::string jsonString(const std::string& text);

// The entries as a JSON array of objects {"name", "kind", "title", "needs",
// "counts", "runs"}, where runs is what `runs` says of the entry's needs, and
// for an entry with a loop shape "loop": {"vector_bytes",
// "vectors_per_block", "vector_instructions_per_block"}.
std::string entriesJson(const std::vector<Entry>& entries, bool (*runs)(peers::Needs));

// The needs as a JSON array of objects {"name", "level", "builds_on",
// "skip", "cpuinfo_flags", "instructions", "runs"}, in their order: a level
// that no level names, and the baseline's builds_on, are null.
std::string needsJson(const std::vector<peers::Need>& needs, bool (*runs)(peers::Needs));

} // namespace bench
