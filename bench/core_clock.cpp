#include "core_clock.h"

#include "platform.h"

#include <chrono>
#include <cstdint>

namespace bench {
namespace {

constexpr std::uintptr_t kAddsPerRound = 256;

// `rounds` rounds of kAddsPerRound adds, each waiting on the one before. The
// loop's own subtract and branch use another register and run beside the
// chain, so a round takes kAddsPerRound cycles on a core that retires one
// dependent add per cycle. Every x86 and AArch64 core does: a register add is
// their shortest-latency instruction.
void addChain(std::uintptr_t rounds)
{
#if WEIGHBITS_GNU_ASM && WEIGHBITS_AARCH64
    std::uintptr_t x = 0;
    __asm__ volatile("1:\n\t"
                     ".rept %c[adds]\n\t"
                     "add %[x], %[x], #1\n\t"
                     ".endr\n\t"
                     "subs %[n], %[n], #1\n\t"
                     "b.ne 1b"
                     : [x] "+r"(x), [n] "+r"(rounds)
                     : [adds] "i"(kAddsPerRound)
                     : "cc");
#elif WEIGHBITS_GNU_ASM
    std::uintptr_t x = 0;
    __asm__ volatile("1:\n\t"
                     ".rept %c[adds]\n\t"
                     "add $1, %[x]\n\t"
                     ".endr\n\t"
                     "sub $1, %[n]\n\t"
                     "jnz 1b"
                     : [x] "+r"(x), [n] "+r"(rounds)
                     : [adds] "i"(kAddsPerRound)
                     : "cc");
#else
    (void)rounds;
#endif
}

} // namespace

double readCoreClockMhz()
{
#if WEIGHBITS_GNU_ASM
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kMinTime{100};
    std::uintptr_t rounds = 1024;
    for (;;) {
        const Clock::time_point start = Clock::now();
        addChain(rounds);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        if (elapsed >= kMinTime) {
            return static_cast<double>(rounds) * kAddsPerRound / elapsed.count() / 1e6;
        }
        // Aim a quarter past the minimum, so that the next try is very likely long enough.
        const double scale = elapsed.count() > 0 ? 1.25 * std::chrono::duration<double>(kMinTime) / elapsed : 16.0;
        rounds = static_cast<std::uintptr_t>(static_cast<double>(rounds) * std::max(2.0, std::min(scale, 1000.0)));
    }
#else
    return 0.0;
#endif
}

} // namespace bench
