// driver_win.h - what the Windows half of the driver (driver_win.cpp) gives
// beyond driver.h: every run event of the seam, as it happens, for the
// command line's record. (Where the Program owns the run's typed record,
// that record is the events' one observer instead.)
#pragma once
#include <functional>

#include "run_events.h"

namespace flashdl {
namespace driver {

void watch_run_events(std::function<void(const RunEvent &e)> watcher);

}  // namespace driver
}  // namespace flashdl
