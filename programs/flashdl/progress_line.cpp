/*
 * Turns the figures of a sending step into one line of text and decides when such a line is due.
 * The text depends on the figures alone, while ProgressLine keeps the step, the time of its last
 * line and whether the whole image was told. Both use the same test for a whole image, so the line
 * update lets through at the end is the one that waits for the answer.
 */
#include "progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace flashdl {
namespace cli {

namespace {

// Before this much of the step has gone, the rate says too little.
const double kEstimateAfter = 1.0;

std::string limit_text(const ProgressFigures &f)
{
    if (!f.limit)
        return "";
    // Past the limit this stays at 0. The cast drops the fraction: limit 60 with 12.7 s gone shows
    // 47 s.
    double left = std::max(0.0, static_cast<double>(f.limit) - f.elapsed);
    return "limit in " + std::to_string(static_cast<long>(left)) + " s";
}

}  // namespace

std::string progress_text(const ProgressFigures &f)
{
    char b[512];
    bool whole = f.size && f.sent >= f.size;
    std::string limit = limit_text(f);
    if (whole) {
        std::snprintf(b, sizeof b, "%s %llu of %llu bytes (100%%), sent in %.0f s; waiting for the modem's answer%s%s%s",
                      f.name.c_str(), static_cast<unsigned long long>(f.sent),
                      static_cast<unsigned long long>(f.size), f.elapsed, limit.empty() ? "" : " (",
                      limit.c_str(), limit.empty() ? "" : ")");
        return b;
    }
    // Floor: 100% only once every byte has gone.
    int percent = f.size ? static_cast<int>(100.0 * static_cast<double>(f.sent) / static_cast<double>(f.size)) : 0;
    std::string s;
    std::snprintf(b, sizeof b, "%s %llu of %llu bytes (%d%%)", f.name.c_str(),
                  static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(f.size), percent);
    s = b;
    if (f.sent && f.elapsed >= kEstimateAfter) {
        double rate = static_cast<double>(f.sent) / f.elapsed;
        // With 30000 of 120000 bytes gone in 10 s the rate is 3000 a second, so 30 s are left.
        double left = std::max(1.0, std::round(static_cast<double>(f.size - f.sent) / rate));
        s += ", about " + std::to_string(static_cast<long>(left)) + " s left";
    }
    if (!limit.empty())
        s += ", " + limit;
    return s;
}

std::string ProgressLine::update(const ProgressFigures &f, double now)
{
    bool whole = f.size && f.sent >= f.size;
    if (!started_ || f.step != step_) {
        started_ = true;
        step_ = f.step;
        whole_told_ = whole;
        last_ = now;
        return progress_text(f);  // a new step's first figures at once
    }
    // The whole image is told once and does not wait for the interval; after it the step stays
    // silent.
    if (whole_told_ || (!whole && now - last_ < every_))
        return "";
    whole_told_ = whole;
    last_ = now;
    return progress_text(f);
}

}  // namespace cli
}  // namespace flashdl
