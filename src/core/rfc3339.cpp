#include "core/rfc3339.h"

#include <fmt/core.h>

namespace korvane {

std::string format_rfc3339(WallClock::time_point when) {
  std::string fraction = fmt::format(".{:09}", (when - std::chrono::floor<std::chrono::seconds>(when)) / 1ns);
  while (fraction.ends_with("000")) fraction.resize(fraction.size() - 3);
  if (fraction == ".") fraction.clear();
  std::string offset = format_local_time("%z", when);
  offset.insert(offset.size() - 2, ":");
  return format_local_time("%Y-%m-%dT%H:%M:%S", when) + fraction + offset;
}

}  // namespace korvane
