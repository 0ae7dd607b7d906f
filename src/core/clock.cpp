/*
 * Formats times with strftime, adding the milliseconds itself.
 */
#include "core/clock.h"

#include <fmt/chrono.h>

namespace korvane {

std::string format_local_time(std::string pattern, WallClock::time_point when) {
  // Rounding down keeps the fraction from 0 to 999 even before the epoch: -0.25 s gives second -1
  // and 750 ms.
  const auto second = std::chrono::floor<std::chrono::seconds>(when);
  if (constexpr std::string_view fraction = "%.3f"; pattern.ends_with(fraction)) {
    pattern.resize(pattern.size() - fraction.size());
    pattern += fmt::format(".{:03}", (when - second) / 1ms);
  }
  const std::tm local = fmt::localtime(WallClock::to_time_t(second));
  char text[128];
  return {text, std::strftime(text, sizeof text, pattern.c_str(), &local)};
}

}  // namespace korvane
