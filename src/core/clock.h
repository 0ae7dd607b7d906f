#pragma once

#include <chrono>
#include <string>

namespace korvane {

using namespace std::chrono_literals;

/// The clock of every deadline and interval.
using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

/// `when` in the local time zone, by a `strftime` pattern. A closing "%.3f" is a dot and the milliseconds.
std::string format_local_time(std::string pattern, WallClock::time_point when = WallClock::now());

}  // namespace korvane
