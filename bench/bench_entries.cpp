// Prints the entries of weighbits_bench, in its order, one a line, so that
// the tests read the names from the lists instead of typing them:
//
//   bench_entries                 name<TAB>kind<TAB>needs<TAB>counts
//   bench_entries --instructions  function<TAB>needs<TAB>mnemonic mnemonic...
//
// kind is "routine" or "peer", needs "baseline", "popcnt", "ssse3", "avx2",
// "avx512bw", "avx512vpopcntdq" or "sve", counts "true" or "false".
// --instructions gives, for each function of the peers' code, its name as the
// disassembly gives it, what it is compiled for and the instructions it must
// hold.
#include "entries.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--instructions") == 0) {
        for (const peers::Peer& peer : peers::allPeers()) {
            for (const peers::Code& code : peer.code) {
                std::printf("%s\t%s\t%s\n", code.function.c_str(), bench::needsName(code.needs),
                            code.instructions.c_str());
            }
        }
    } else if (argc == 1) {
        for (const bench::Entry& entry : bench::allEntries()) {
            std::printf("%s\t%s\t%s\t%s\n", entry.name.c_str(), bench::kindName(entry.kind),
                        bench::needsName(entry.needs), entry.counts ? "true" : "false");
        }
    } else {
        std::fprintf(stderr, "usage: bench_entries [--instructions]\n");
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
