#pragma once

#include <string>

#include "core/clock.h"

namespace korvane {

/// `when` in the local time zone, as in "2026-10-03T14:05:09.250+02:00". The fraction has 0, 3, 6 or 9 digits, the
/// fewest that are exact, and the offset is always a number.
std::string format_rfc3339(WallClock::time_point when);

}  // namespace korvane
