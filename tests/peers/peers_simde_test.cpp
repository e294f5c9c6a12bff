// The AVX-512 peers, their own source compiled against SIMDe's portable
// intrinsics (peers_portable_intrinsics.h), so that they are proven on CPUs
// without AVX-512 too: every length and offset of every_length.h.
#include "every_length.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

namespace {

using every_length::Fill;
using every_length::kFillNames;

struct PortablePeer {
    const char* name;
    MPopcntArrayFn* fn;
    bool counts;
};

void PrintTo(const PortablePeer& peer, std::ostream* out)
{
    *out << peer.name;
}

using PortableCase = std::tuple<PortablePeer, Fill>;

class PortablePeerTest : public ::testing::TestWithParam<PortableCase> {};

TEST_P(PortablePeerTest, MatchesReferenceAtEveryLengthAndOffset)
{
    const PortablePeer& peer = std::get<0>(GetParam());
    every_length::expectEveryLengthAndOffset(peer.fn, peer.counts, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Avx512Peers, PortablePeerTest,
    ::testing::Combine(::testing::Values(PortablePeer{"avx512_vpopcnt", peers::avx512Vpopcnt, true},
                                         PortablePeer{"avx512_harley_seal", peers::avx512HarleySeal, true},
                                         PortablePeer{"read_limit_512", peers::readLimit512, false}),
                       ::testing::Values(Fill::zeros, Fill::ones, Fill::random)),
    [](const ::testing::TestParamInfo<PortableCase>& info) {
        return std::string(std::get<0>(info.param).name) + '_' + kFillNames[static_cast<int>(std::get<1>(info.param))];
    });

} // namespace
