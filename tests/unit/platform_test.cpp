// The CPU probe's decoding and its AVX-512 decision, on recorded register
// values, and its CPUID wrapper on this machine's own processor; on AArch64,
// the probe's "no POPCNT" and the hardware kernel that must never count there.
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct SignatureCase {
    const char* what;
    std::uint32_t eax; // CPUID.1:EAX
    unsigned family;
    unsigned model;
    unsigned stepping;
};

void PrintTo(const SignatureCase& c, std::ostream* out)
{
    *out << c.what;
}

class SignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTest, DisplayValues)
{
    const SignatureCase& c = GetParam();
    const platform::CpuSignature signature = platform::decodeSignature(c.eax);
    EXPECT_EQ(signature.family, c.family);
    EXPECT_EQ(signature.model, c.model);
    EXPECT_EQ(signature.stepping, c.stepping);
}

INSTANTIATE_TEST_SUITE_P(Processors, SignatureTest,
                         ::testing::Values(
                             // Base family 0xF: the extended family adds, the extended model leads.
                             SignatureCase{"AMD Zen 3, family 25 model 1", 0x00A00F11, 25, 1, 1},
                             SignatureCase{"AMD Zen 4, family 25 model 97", 0x00A60F12, 25, 97, 2},
                             SignatureCase{"Pentium 4, base family 0xF, no extension", 0x00000F29, 15, 2, 9},
                             // Base family 6: the extended model leads, the extended family is not read.
                             SignatureCase{"Intel Skylake-SP, family 6 model 85", 0x00050654, 6, 85, 4},
                             SignatureCase{"family 6 with stray extended family bits", 0x0FF506E3, 6, 94, 3},
                             // Any other base family: both extended fields are left out.
                             SignatureCase{"Pentium, family 5", 0x00000543, 5, 4, 3},
                             SignatureCase{"family 5 with stray extended bits", 0x0FFF0543, 5, 4, 3}),
                         [](const ::testing::TestParamInfo<SignatureCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

struct Avx512Case {
    const char* what;
    std::uint64_t xcr0;
    std::uint32_t leaf7Ebx; // CPUID.7.0:EBX
    std::uint32_t leaf7Ecx; // CPUID.7.0:ECX
    bool bw;
    bool vpopcntdq;
};

void PrintTo(const Avx512Case& c, std::ostream* out)
{
    *out << c.what;
}

class Avx512Test : public ::testing::TestWithParam<Avx512Case> {};

TEST_P(Avx512Test, Decision)
{
    const Avx512Case& c = GetParam();
    const platform::Avx512Support support = platform::decodeAvx512(c.xcr0, c.leaf7Ebx, c.leaf7Ecx);
    EXPECT_EQ(support.bw, c.bw);
    EXPECT_EQ(support.vpopcntdq, c.vpopcntdq);
}

// F bit 16, BW bit 30, VL bit 31 of EBX; VPOPCNTDQ bit 14 of ECX. XCR0 0xE7
// is what an OS that saves every AVX-512 register sets: x87, SSE, AVX,
// opmask, ZMM0-15 high halves, ZMM16-31.
constexpr std::uint32_t kF = 1u << 16, kBw = 1u << 30, kVl = 1u << 31, kVpopcntdq = 1u << 14;
constexpr std::uint32_t kOtherEbx = (1u << 5) | (1u << 17); // AVX2, AVX512DQ
INSTANTIATE_TEST_SUITE_P(
    Processors, Avx512Test,
    ::testing::Values(
        Avx512Case{"Zen 4 or Ice Lake: F, BW, VL, VPOPCNTDQ", 0xE7, kF | kBw | kVl | kOtherEbx, kVpopcntdq, true, true},
        Avx512Case{"Skylake-SP: F, BW, VL without VPOPCNTDQ", 0xE7, kF | kBw | kVl | kOtherEbx, 0, true, false},
        Avx512Case{"Knights Mill: F and VPOPCNTDQ without BW and VL", 0xE7, kF | kOtherEbx, kVpopcntdq, false, false},
        Avx512Case{"VPOPCNTDQ without VL", 0xE7, kF | kBw, kVpopcntdq, true, false},
        Avx512Case{"BW without F", 0xE7, kBw | kVl, kVpopcntdq, false, false},
        Avx512Case{"an AVX2 CPU", 0x7, kOtherEbx, 0, false, false},
        Avx512Case{"an OS that saves only AVX's state", 0x7, kF | kBw | kVl, kVpopcntdq, false, false},
        Avx512Case{"an OS that saves no opmask registers", 0xC7, kF | kBw | kVl, kVpopcntdq, false, false},
        Avx512Case{"an OS that saves no upper halves of ZMM0-15", 0xA7, kF | kBw | kVl, kVpopcntdq, false, false},
        Avx512Case{"an OS that saves no ZMM16-31", 0x67, kF | kBw | kVl, kVpopcntdq, false, false},
        Avx512Case{"an OS that saves no SSE state", 0xE5, kF | kBw | kVl, kVpopcntdq, false, false},
        Avx512Case{"an OS that saves no upper halves of YMM", 0xE3, kF | kBw | kVl, kVpopcntdq, false, false},
        // Bit 0 (x87) and the bits of other state take no part.
        Avx512Case{"ZMM state alone, with AMX and PKRU", 0x600E6 | 0x200, kF | kBw | kVl, kVpopcntdq, true, true}),
    [](const ::testing::TestParamInfo<Avx512Case>& info) { return "case" + std::to_string(info.index); });

TEST(BrandString, PaddingIsTrimmed)
{
    using namespace std::string_literals;
    EXPECT_EQ(platform::trimBrand("       Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\0\0\0"s),
              "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
    EXPECT_EQ(platform::trimBrand("AMD EPYC 7B13 64-Core Processor                \0"s),
              "AMD EPYC 7B13 64-Core Processor");
    // What follows the first NUL is not part of the string.
    EXPECT_EQ(platform::trimBrand("QEMU  Virtual CPU\0 junk"s), "QEMU  Virtual CPU");
    EXPECT_EQ(platform::trimBrand(std::string(48, '\0')), "");
    EXPECT_EQ(platform::trimBrand(std::string(48, ' ')), "");
}

#if WEIGHBITS_X86
// Past the highest leaf of its range, a processor answers with some other
// leaf's data; the wrapper answers zeros there, and only there.
TEST(Cpuid, ZerosPastTheHighestLeaf)
{
    const platform::CpuidRecord zeros = {0, 0, 0, 0};
    const std::uint32_t highestBasic = platform::cpuid(0)[kCpuidEax];
    ASSERT_GE(highestBasic, 1u);
    EXPECT_NE(platform::cpuid(1), zeros);
    EXPECT_EQ(platform::cpuid(highestBasic + 1), zeros);
    const std::uint32_t highestExtended = platform::cpuid(platform::kExtendedLeaves)[kCpuidEax];
    if (highestExtended >= platform::kExtendedLeaves) {
        EXPECT_EQ(platform::cpuid(highestExtended + 1), zeros);
    }
}

TEST(Cpuid, IdentityOfThisProcessor)
{
    EXPECT_EQ(platform::cpuVendor().size(), 12u);
    const std::string brand = platform::cpuBrand();
    EXPECT_EQ(brand, platform::trimBrand(brand)) << "the brand string keeps its padding";
    EXPECT_GE(platform::cpuSignature().family, 3u);
}
#else
// No CPU but x86 has POPCNT, so the program leaves out the hardware kernel's
// lines, and the kernel, were it run anyway, stops the program instead of
// counting by another instruction under POPCNT's name.
TEST(Probe, NoPopcntOffX86)
{
    EXPECT_FALSE(cpuHasPopcnt());
    EXPECT_DEATH(platform::hardwarePopcount(1), "");
}
#endif

} // namespace
