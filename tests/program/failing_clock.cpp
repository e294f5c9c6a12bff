// A clock() that always fails, as the C library's may where processor time is
// not available. Loaded into weighbits with LD_PRELOAD, it stands in for the C
// library's clock() and shows how the program meets a clock that answers
// (clock_t)-1.
#include <ctime>

extern "C" std::clock_t clock() noexcept
{
    return static_cast<std::clock_t>(-1);
}
