// The peers against the reference count, the list of the benchmark's entries
// and its JSON form, and the rule that settles the core clock reading.
//
// Every peer that this CPU runs passes the check of every_length.h; the read
// limit at each width that this CPU runs.
#include "core_clock.h"
#include "entries.h"
#include "every_length.h"
#include "peers.h"
#include "placements.h"
#include "routines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace peers {
// Names the peer in a failing case's parameters.
void PrintTo(const Peer& peer, std::ostream* out)
{
    *out << peer.name;
}
} // namespace peers

namespace {

using every_length::expectEveryLengthAndOffset;
using every_length::Fill;
using every_length::kFillNames;

using PeerCase = std::tuple<peers::Peer, Fill>;

class PeerTest : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override
    {
        if (!peers::canRun(peer().needs)) {
            GTEST_SKIP() << peers::skipReason(peer().needs);
        }
    }
    const peers::Peer& peer() const { return std::get<0>(GetParam()); }
};

TEST_P(PeerTest, MatchesReferenceAtEveryLengthAndOffset)
{
    expectEveryLengthAndOffset(peer().fn, peer().counts, std::get<1>(GetParam()));
}

// A peer's entry holds one of its functions; every function of its code
// with the routines' type (the read limit's at each width) is checked
// wherever this CPU runs it. The width the read limit chose is in the test
// report, where the checks on emulated CPUs read it.
class CodeTest : public ::testing::TestWithParam<Fill> {};

TEST_P(CodeTest, EachFunctionThisCpuRuns)
{
    RecordProperty("read_limit_vector_bytes", static_cast<int>(peers::readLimitVectorBytes()));
    for (const peers::Peer& peer : peers::allPeers()) {
        for (const peers::Code& code : peer.code) {
            if (code.fn != nullptr && peers::canRun(code.needs)) {
                SCOPED_TRACE(code.function);
                expectEveryLengthAndOffset(code.fn, peer.counts, GetParam());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, CodeTest, ::testing::Values(Fill::zeros, Fill::ones, Fill::random),
                         [](const ::testing::TestParamInfo<Fill>& info) {
                             return kFillNames[static_cast<int>(info.param)];
                         });

// "peer:std::popcount+popcnt" and "random" give "std_popcount_popcnt_random".
std::string caseName(const ::testing::TestParamInfo<PeerCase>& info)
{
    const std::string& peer = std::get<0>(info.param).name;
    std::string name;
    for (std::size_t i = peer.find(':') + 1; i < peer.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(peer[i]))) {
            name += peer[i];
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name + '_' + kFillNames[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(AllPeers, PeerTest,
                         ::testing::Combine(::testing::ValuesIn(peers::allPeers()),
                                            ::testing::Values(Fill::zeros, Fill::ones, Fill::random)),
                         caseName);

// The entries are the routine list in report order, then the peers, each
// once, with the facts the list gives them.
TEST(Entries, RoutinesThenPeersEachOnce)
{
    const std::vector<bench::Entry>& entries = bench::allEntries();
    const std::vector<Routine>& routines = allRoutines();
    const std::vector<peers::Peer>& peerList = peers::allPeers();
    ASSERT_EQ(entries.size(), routines.size() + peerList.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bench::Entry& entry = entries[i];
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " is listed twice";
        if (i < routines.size()) {
            const Routine& routine = routines[i];
            EXPECT_EQ(entry.name, routine.name);
            EXPECT_EQ(entry.kind, bench::Kind::routine);
            EXPECT_EQ(entry.fn, routine.fn);
            EXPECT_EQ(entry.needs, routine.needsPopcnt ? peers::Needs::popcnt : peers::Needs::baseline);
            EXPECT_TRUE(entry.counts);
            EXPECT_EQ(entry.title, "");
            EXPECT_FALSE(entry.loop) << entry.name;
        } else {
            const peers::Peer& peer = peerList[i - routines.size()];
            EXPECT_EQ(entry.name, peer.name);
            EXPECT_EQ(entry.name.rfind("peer:", 0), 0u) << entry.name;
            EXPECT_EQ(entry.kind, bench::Kind::peer);
            EXPECT_EQ(entry.fn, peer.fn);
            EXPECT_EQ(entry.needs, peer.needs);
            EXPECT_EQ(entry.counts, peer.counts);
            EXPECT_EQ(entry.title, peer.title);
            EXPECT_NE(peer.title, "") << peer.name;
            // An SVE loop has its vectors at this run's length, and none
            // where SVE cannot run.
            const std::optional<peers::Loop> runLoop = peers::loopThisRun(peer);
            ASSERT_EQ(entry.loop.has_value(), runLoop.has_value()) << peer.name;
            if (peer.loop && peer.loop->vectorBytes == peers::kScalableVector) {
                EXPECT_EQ(runLoop.has_value(), peers::canRun(peer.needs)) << peer.name;
            }
            if (runLoop) {
                // compare divides a block into 64-bit words, and every vector
                // of a block takes at least one instruction.
                const peers::Loop& loop = *runLoop;
                EXPECT_EQ(std::tuple(entry.loop->vectorBytes, entry.loop->vectorsPerBlock,
                                     entry.loop->vectorInstructionsPerBlock),
                          std::tuple(loop.vectorBytes, loop.vectorsPerBlock, loop.vectorInstructionsPerBlock));
                EXPECT_TRUE(peer.counts) << peer.name;
                EXPECT_GT(loop.vectorBytes, 0u) << peer.name;
                EXPECT_GT(loop.vectorsPerBlock, 0u) << peer.name;
                EXPECT_EQ(loop.vectorBytes * loop.vectorsPerBlock % 8, 0u) << peer.name;
                EXPECT_GE(loop.vectorInstructionsPerBlock, loop.vectorsPerBlock) << peer.name;
            }
            ASSERT_FALSE(peer.code.empty()) << peer.name;
            EXPECT_EQ(peer.code.front().needs, peer.needs) << peer.name;
            bool timesItsCode = false;
            for (const peers::Code& code : peer.code) {
                timesItsCode = timesItsCode || code.fn == peer.fn;
            }
            EXPECT_TRUE(timesItsCode) << peer.name << " times none of its code's functions";
            for (const peers::Code& code : peer.code) {
                EXPECT_EQ(code.function.rfind("peers::", 0), 0u) << peer.name;
                // A function built for more than the baseline must show it in
                // its code. At the baseline only a hand-written peer has
                // instructions to show (AArch64's NEON): the std::popcount
                // loop's are the compiler's choice.
                if (code.needs != peers::Needs::baseline) {
                    EXPECT_NE(code.instructions, "") << code.function;
                }
            }
        }
    }
}

// Every copy of the routines has this table, renamed: it must hold the
// list's routines in the list's order, so that "<routine>@placement<N>"
// times a copy of that routine and of no other.
TEST(Entries, PlacementTableInRoutineOrder)
{
    const std::vector<Routine>& routines = allRoutines();
    ASSERT_EQ(bench::kRoutineFunctions.size(), routines.size());
    for (std::size_t i = 0; i < routines.size(); ++i) {
        EXPECT_EQ(bench::kRoutineFunctions[i], routines[i].fn) << routines[i].name;
    }
}

TEST(Entries, JsonStringsAreEscaped)
{
    EXPECT_EQ(bench::jsonString(""), "\"\"");
    // The characters of the names need no escape.
    EXPECT_EQ(bench::jsonString("driver<Kernel>"), "\"driver<Kernel>\"");
    EXPECT_EQ(bench::jsonString("peer:a::b+c-d"), "\"peer:a::b+c-d\"");
    EXPECT_EQ(bench::jsonString("a \"quoted\" \\ back"), "\"a \\\"quoted\\\" \\\\ back\"");
    EXPECT_EQ(bench::jsonString("tab\tline\n\x01\x1f"), "\"tab\\u0009line\\u000a\\u0001\\u001f\"");
    EXPECT_EQ(bench::jsonString("caf\xc3\xa9 \x7f"), "\"caf\xc3\xa9 \x7f\"");
}

bool onlyBaselineRuns(peers::Needs needs)
{
    return needs == peers::Needs::baseline;
}

TEST(Entries, JsonArrayOfObjects)
{
    const std::vector<bench::Entry> entries = {
        {"mpopcnt_array<K>", bench::Kind::routine, "", peers::Needs::popcnt, true, nullptr, std::nullopt},
        {"peer:x", bench::Kind::peer, "loads \"it\"", peers::Needs::baseline, false, nullptr, std::nullopt},
        {"peer:z", bench::Kind::peer, "t", peers::Needs::popcnt, true, nullptr, peers::Loop{32, 16, 83}},
        {"peer:v", bench::Kind::peer, "t", peers::Needs::baseline, true, nullptr, peers::Loop{64, 1, 2}},
    };
    EXPECT_EQ(bench::entriesJson(entries, onlyBaselineRuns),
              "[{\"name\": \"mpopcnt_array<K>\", \"kind\": \"routine\", \"title\": \"\", \"needs\": \"popcnt\", "
              "\"counts\": true, \"runs\": false}, "
              "{\"name\": \"peer:x\", \"kind\": \"peer\", \"title\": \"loads \\\"it\\\"\", \"needs\": \"baseline\", "
              "\"counts\": false, \"runs\": true}, "
              "{\"name\": \"peer:z\", \"kind\": \"peer\", \"title\": \"t\", \"needs\": \"popcnt\", "
              "\"counts\": true, \"runs\": false, \"loop\": {\"vector_bytes\": 32, \"vectors_per_block\": 16, "
              "\"vector_instructions_per_block\": 83}}, "
              "{\"name\": \"peer:v\", \"kind\": \"peer\", \"title\": \"t\", \"needs\": \"baseline\", "
              "\"counts\": true, \"runs\": true, \"loop\": {\"vector_bytes\": 64, \"vectors_per_block\": 1, "
              "\"vector_instructions_per_block\": 2}}]");
    EXPECT_EQ(bench::entriesJson({}, onlyBaselineRuns), "[]");
}

TEST(Needs, JsonArrayOfObjects)
{
    const std::vector<peers::Need> needs = {
        {peers::Needs::baseline, "base", "v0", nullptr, "", {}, {}, nullptr},
        {peers::Needs::popcnt, "p", "v1", "v0", "skipped: \"p\"", {"a", "b"}, {"^x( |$)", "\\{"}, nullptr},
        {peers::Needs::popcnt, "q", nullptr, nullptr, "s", {"c"}, {}, nullptr},
    };
    EXPECT_EQ(bench::needsJson(needs, onlyBaselineRuns),
              "[{\"name\": \"base\", \"level\": \"v0\", \"builds_on\": null, \"skip\": \"\", \"cpuinfo_flags\": [], "
              "\"instructions\": [], \"runs\": true}, "
              "{\"name\": \"p\", \"level\": \"v1\", \"builds_on\": \"v0\", \"skip\": \"skipped: \\\"p\\\"\", "
              "\"cpuinfo_flags\": [\"a\", \"b\"], \"instructions\": [\"^x( |$)\", \"\\\\{\"], \"runs\": false}, "
              "{\"name\": \"q\", \"level\": null, \"builds_on\": null, \"skip\": \"s\", \"cpuinfo_flags\": [\"c\"], "
              "\"instructions\": [], \"runs\": false}]");
    EXPECT_EQ(bench::needsJson({}, onlyBaselineRuns), "[]");
}

// The table is a tree of levels in column order: the baseline first, each
// level built on one that an earlier row holds; every entry's need is a row,
// named once, with its skip message and, where it has a level, the flags
// that show it.
TEST(Needs, TableHoldsEveryEntrysNeed)
{
    const std::vector<peers::Need>& needs = peers::allNeeds();
    ASSERT_FALSE(needs.empty());
    EXPECT_EQ(needs.front().needs, peers::Needs::baseline);
    EXPECT_EQ(needs.front().buildsOn, nullptr);
    EXPECT_STREQ(needs.front().skip, "");
    EXPECT_TRUE(peers::canRun(peers::Needs::baseline));
    std::set<std::string> names;
    std::set<std::string> levels{needs.front().level};
    for (std::size_t i = 1; i < needs.size(); ++i) {
        const peers::Need& need = needs[i];
        EXPECT_TRUE(names.insert(need.name).second) << need.name << " is listed twice";
        EXPECT_EQ(std::string(need.skip).rfind("skipped: ", 0), 0u) << need.name;
        EXPECT_EQ(peers::skipReason(need.needs), need.skip);
        EXPECT_STREQ(peers::needsName(need.needs), need.name);
        EXPECT_FALSE(need.cpuinfoFlags.empty()) << need.name;
        if (need.level != nullptr) {
            ASSERT_NE(need.buildsOn, nullptr) << need.name;
            EXPECT_TRUE(levels.count(need.buildsOn))
                << need.name << " builds on " << need.buildsOn << ", which no earlier row holds";
            levels.insert(need.level);
        }
    }
    for (const bench::Entry& entry : bench::allEntries()) {
        EXPECT_STRNE(peers::needsName(entry.needs), "") << entry.name << "'s need is not in the table";
    }
}

// A scripted series of readings, and what settleCoreClock must make of it.
struct ClockCase {
    const char* what;
    std::vector<double> readings;
    int maxReadings;
    double mhz;
    bool agreed;
    int used;
};

void PrintTo(const ClockCase& c, std::ostream* out)
{
    *out << c.what;
}

class CoreClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(CoreClockTest, SettlesAsScripted)
{
    const ClockCase& c = GetParam();
    std::size_t next = 0;
    const bench::CoreClock clock = bench::settleCoreClock(
        [&] {
            EXPECT_LT(next, c.readings.size()) << "read past the script";
            return next < c.readings.size() ? c.readings[next++] : 0.0;
        },
        c.maxReadings);
    EXPECT_DOUBLE_EQ(clock.mhz, c.mhz);
    EXPECT_EQ(clock.agreed, c.agreed);
    EXPECT_EQ(clock.readings, c.used);
    EXPECT_EQ(next, static_cast<std::size_t>(c.used));
}

INSTANTIATE_TEST_SUITE_P(
    Readings, CoreClockTest,
    ::testing::Values(ClockCase{"first pair agrees, the higher kept", {3000, 3050}, 10, 3050, true, 2},
                      ClockCase{"2% of the larger agrees", {3000, 3060, 0}, 10, 3060, true, 2},
                      ClockCase{"just over 2% does not", {3000, 3062, 3070}, 10, 3070, true, 3},
                      ClockCase{"an interrupted reading, then agreement", {3000, 1500, 3010, 3020}, 10, 3020, true, 4},
                      ClockCase{
                          "no agreement: the highest, after the last try", {1000, 2000, 3000, 4000}, 4, 4000, false, 4},
                      ClockCase{"zero readings never agree", {0, 0, 0}, 3, 0, false, 3}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return "case" + std::to_string(info.index); });

} // namespace
