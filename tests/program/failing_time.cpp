// A time() that always fails, as the C library's may where the calendar time
// is not available. Loaded into weighbits with LD_PRELOAD, it stands in for
// the C library's time() and shows how the program meets a calendar clock
// that answers (time_t)-1.
#include <ctime>

extern "C" std::time_t time(std::time_t* result) noexcept
{
    if (result != nullptr) {
        *result = static_cast<std::time_t>(-1);
    }
    return static_cast<std::time_t>(-1);
}
