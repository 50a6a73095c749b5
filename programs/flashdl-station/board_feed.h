// board_feed.h - what the board learns from what the station knows of a
// modem today: its record (the last line a flashdl child writes).
#pragma once
#include <string>

#include "board.h"

namespace station {

// How the modem of RECORD ended; SUCCESS and REASON as the station judged
// them (a child that left no record has one made for it).
Ending ending_of(const std::string &record, bool success, const std::string &reason);

// The USB serial of the adapter behind DEVICE (a tty, or a link to one, as
// /dev/serial/by-id names it), read from sysfs under SYSFS; "" for a device
// that is no USB adapter or has no serial.
std::string usb_serial_of(const std::string &device, const std::string &sysfs = "/sys");

// This moment, UTC, as 2026-12-25T18:30:00Z.
std::string utc_now();

}  // namespace station
