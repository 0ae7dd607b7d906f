// How durations and loops become the steps that the hardware can play. Each has its size in closed form, so that a
// chunk's room is known before anything is appended.
#pragma once

#include "oci/chunk.h"

namespace korvane::oci {

/// Appends the steps that hold `levels` for `ticks`: scaled ones for as long as they fit, then one for the rest.
void append_hold(OciSteps& out, Levels levels, Ticks ticks, const OciConfig& config);
std::uint64_t hold_size(Ticks ticks, const OciConfig& config);

struct OciLoop {
  OciSteps body;
  std::uint64_t before = 0;  ///< Steps between the last loop boundary and the loop.
  std::uint64_t repeat = 0;  ///< 0 is without end.
  std::uint8_t level = 0;    ///< How many loops enclose it.
};

/// Appends the loop, unrolled so far that `min_loop_steps` lie before it, in it and after it. Returns the number of
/// steps that now follow the last loop boundary.
std::uint64_t end_loop(const OciLoop& loop, const OciConfig& config, OciSteps& out);
/// The steps that `end_loop` would append if the loop's body had `body_size` steps.
std::uint64_t loop_size(const OciLoop& loop, std::uint64_t body_size, const OciConfig& config);

}  // namespace korvane::oci
