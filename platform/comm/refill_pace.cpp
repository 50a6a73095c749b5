// refill_pace.cpp - the rule of refill_pace.h.
#include "refill_pace.h"

#include <algorithm>

namespace flashdl {
namespace comm {

namespace {
constexpr double kFaster = 1.5;  // how much faster than the line a far end may drain and still be waited for
double seconds(nsec t) { return static_cast<double>(t) / static_cast<double>(kSec); }
}  // namespace

double RefillPace::fastest() const { return kFaster * line_; }

double RefillPace::least_at(nsec now) const
{
    double drained = now > least_at_ ? fastest() * seconds(now - least_at_) : 0;
    return std::max(0.0, least_ - drained);
}

void RefillPace::wrote(size_t offered, size_t taken, nsec now)
{
    double least = least_at(now) + static_cast<double>(taken);
    // It had room for this much at once. (Not the sum of writes close
    // together: a pty moves bytes on to the far end's own buffer at once,
    // and that room is gone as soon as it is used.)
    capacity_ = std::max(capacity_, static_cast<double>(taken));
    if (taken < offered) {
        // Full: it holds all it can, at least what it once had room for.
        least = capacity_;
        // Since it was last full, the far end read just what went in meanwhile.
        if (full_known_ && now > full_at_)
            paced_ = line_ > 0 && (read_since_full_ + static_cast<double>(taken)) / seconds(now - full_at_) <= fastest();
        full_known_ = true;
        full_at_ = now;
        read_since_full_ = 0;
    } else {
        read_since_full_ += static_cast<double>(taken);
    }
    least_ = least;
    least_at_ = now;
}

void RefillPace::emptied()
{
    least_ = 0;
    full_known_ = false;
}

bool RefillPace::hold(nsec now) const
{
    if (!paced_ || line_ <= 0 || now < least_at_ || now - least_at_ >= kMostHold)
        return false;
    double reserve = fastest() * seconds(kLookLate);
    if (capacity_ < reserve + fastest() * seconds(kLeastHold))
        return false;
    return least_at(now) > reserve;
}

}  // namespace comm
}  // namespace flashdl
