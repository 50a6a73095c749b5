#include "clock.h"

#include <chrono>

namespace flashdl {

namespace {
bool virtual_mode = false;
nsec virtual_now = 0;
const std::chrono::steady_clock::time_point real_start = std::chrono::steady_clock::now();
}  // namespace

nsec clock_now() { return virtual_mode ? virtual_now : clock_real_now(); }

nsec clock_real_now()
{
    return static_cast<nsec>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - real_start)
                                 .count());
}

void clock_use_virtual()
{
    virtual_mode = true;
    virtual_now = 0;
}

bool clock_is_virtual() { return virtual_mode; }

void clock_advance_to(nsec t)
{
    if (virtual_mode && t > virtual_now)
        virtual_now = t;
}

}  // namespace flashdl
