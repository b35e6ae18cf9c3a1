// The date of a commit signature as the description shows it.
#pragma once

#include <cstdint>
#include <string>

namespace pull {

// "Mon Jan 02 15:04:05 2006 -0700": the instant `seconds` after
// 1970-01-01 00:00:00 UTC on the proleptic Gregorian calendar, shown in the
// fixed offset from UTC. The year has at least four digits; an offset of zero
// shows as "+0000". Every pair of 64-bit counts is shown exactly.
std::string date_text(std::int64_t seconds, std::int64_t offset_seconds);

}  // namespace pull
