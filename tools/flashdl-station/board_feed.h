// board_feed.h - what the board learns from what the station knows of a
// modem today: its record (the last line a flashdl child writes).
#pragma once
#include <string>

#include "board.h"

namespace station {

// How the modem of RECORD ended; SUCCESS and REASON as the station judged
// them (a child that left no record has one made for it).
Ending ending_of(const std::string &record, bool success, const std::string &reason);

// This moment, UTC, as 2026-12-25T18:30:00Z.
std::string utc_now();

}  // namespace station
