// The x86 peers, their own sources compiled against SIMDe's portable
// intrinsics (peers_portable_intrinsics.h), so that they are proven on CPUs
// without their instructions too, AVX-512's above all: every function of
// every peer's code, whatever this CPU can run, at every length and offset
// of every_length.h. The functions come from the peers' list, as the
// benchmark's do.
#include "every_length.h"
#include "peers.h"

#include <gtest/gtest.h>

namespace {

using every_length::Fill;
using every_length::kFillNames;

class PortableCodeTest : public ::testing::TestWithParam<Fill> {};

TEST_P(PortableCodeTest, EachFunctionMatchesReferenceAtEveryLengthAndOffset)
{
    int functions = 0;
    for (const peers::Peer& peer : peers::allPeers()) {
        for (const peers::Code& code : peer.code) {
            if (code.fn != nullptr) {
                SCOPED_TRACE(code.function);
                every_length::expectEveryLengthAndOffset(code.fn, peer.counts, GetParam());
                ++functions;
            }
        }
    }
    RecordProperty("functions", functions);
    EXPECT_GT(functions, 0);
}

INSTANTIATE_TEST_SUITE_P(Fills, PortableCodeTest, ::testing::Values(Fill::zeros, Fill::ones, Fill::random),
                         [](const ::testing::TestParamInfo<Fill>& info) {
                             return kFillNames[static_cast<int>(info.param)];
                         });

} // namespace
