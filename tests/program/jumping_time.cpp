// A time() whose calendar jumps an hour ahead at every call, as after a
// suspend, an NTP step or a change of date. Loaded into weighbits with
// LD_PRELOAD, it shows that the calendar time does not bound a trial: the run
// must report as usual.
#include <ctime>

namespace {
std::time_t calendar = 1000000000;
constexpr std::time_t kJump = 3600;
} // namespace

extern "C" std::time_t time(std::time_t* result) noexcept
{
    calendar += kJump;
    if (result != nullptr) {
        *result = calendar;
    }
    return calendar;
}
