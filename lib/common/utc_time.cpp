/*
 * Reads the system clock once and takes both the seconds and the milliseconds from that reading,
 * so the two parts belong together.
 */
#include "utc_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace flashdl {

std::string utc_now(UtcPrecision precision)
{
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The part below a second, 0 to 999; 7 is printed as ".007".
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[40];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
    char full[48];
    if (precision == UtcPrecision::milliseconds)
        std::snprintf(full, sizeof full, "%s.%03ldZ", b, ms);
    else
        std::snprintf(full, sizeof full, "%sZ", b);
    return full;
}

}  // namespace flashdl
