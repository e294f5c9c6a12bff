// Prints the entries of weighbits_bench, in its order, one a line, so that
// the tests read the names from the lists instead of typing them; fields
// are separated by tabs:
//
//   bench_entries                 name, kind, needs, counts
//   bench_entries --instructions  function, needs, mnemonics, read bytes
//   bench_entries --needs         name, level, builds on, runs, skip, cpuinfo flags, pattern...
//   bench_entries --loops         function, vector bytes, vectors a block, vector instructions a block
//
// kind is "routine" or "peer", needs a need's name (the first field of
// --needs), counts "true" or "false". --instructions gives, for each
// function of the peers' code, its name as the disassembly gives it, what it
// is compiled for, the instructions it must hold, and for the read limit's
// functions the width of their loads (0: the SVE vector length), else
// nothing. --needs gives the table of needs (bench/peers/needs.h), in its
// order: a level that none holds and the baseline's builds-on are empty, runs
// is "true" or "false" on this CPU, the flags are separated by spaces, and
// each pattern of the need's own instructions is a field of its own.
// --loops gives each hand-written loop's declared shape, by the function
// that holds it (vector bytes 0: the SVE vector length).
//
// Exit status 0, or 1 with one line on standard error for a bad argument or
// a list that could not be written.
#include "entries.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kUsage[] = "usage: bench_entries [--instructions | --needs | --loops | --help]\n";
constexpr char kHelp[] = "Prints weighbits_bench's entries, one a line: name, kind, needs and counts,\n"
                         "separated by tabs.\n"
                         "  --instructions  each function of the peers' code: function, needs, mnemonics,\n"
                         "                  read bytes\n"
                         "  --needs         the table of needs: name, level, builds on, runs, skip,\n"
                         "                  cpuinfo flags, patterns of its instructions\n"
                         "  --loops         each hand-written loop: function, vector bytes, vectors a\n"
                         "                  block, vector instructions a block\n"
                         "  --help          print this text\n";

void printEntries()
{
    for (const bench::Entry& entry : bench::allEntries()) {
        std::printf("%s\t%s\t%s\t%s\n", entry.name.c_str(), bench::kindName(entry.kind), peers::needsName(entry.needs),
                    entry.counts ? "true" : "false");
    }
}

void printInstructions()
{
    for (const peers::Peer& peer : peers::allPeers()) {
        for (const peers::Code& code : peer.code) {
            const std::string bytes = code.readBytes ? std::to_string(*code.readBytes) : "";
            std::printf("%s\t%s\t%s\t%s\n", code.function.c_str(), peers::needsName(code.needs),
                        code.instructions.c_str(), bytes.c_str());
        }
    }
}

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : separator) + item;
    }
    return out;
}

void printNeeds()
{
    for (const peers::Need& need : peers::allNeeds()) {
        std::string patterns;
        for (const std::string& pattern : need.instructions) {
            patterns += "\t" + pattern;
        }
        std::printf("%s\t%s\t%s\t%s\t%s\t%s%s\n", need.name, need.level ? need.level : "",
                    need.buildsOn ? need.buildsOn : "", peers::canRun(need.needs) ? "true" : "false", need.skip,
                    joined(need.cpuinfoFlags, " ").c_str(), patterns.c_str());
    }
}

void printLoops()
{
    for (const peers::Peer& peer : peers::allPeers()) {
        if (peer.loop) {
            std::printf("%s\t%u\t%u\t%u\n", peer.code.front().function.c_str(), peer.loop->vectorBytes,
                        peer.loop->vectorsPerBlock, peer.loop->vectorInstructionsPerBlock);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (argc == 1) {
        printEntries();
    } else if (mode == "--instructions") {
        printInstructions();
    } else if (mode == "--needs") {
        printNeeds();
    } else if (mode == "--loops") {
        printLoops();
    } else if (mode == "--help") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
    } else {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "bench_entries: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
