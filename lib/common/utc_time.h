// utc_time.h - this moment as text, UTC, ISO 8601.
//
// Records and the station's board both stamp what happened with the wall
// clock; one function writes the stamp so the two read alike. The record
// wants the millisecond (two devices may end in the same second); the board
// shows whole seconds.
#pragma once
#include <string>

namespace flashdl {

enum class UtcPrecision { seconds, milliseconds };

// "2026-12-25T18:30:00Z", or with milliseconds "2026-12-25T18:30:00.000Z".
std::string utc_now(UtcPrecision precision);

}  // namespace flashdl
