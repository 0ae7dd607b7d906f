// Random step programs, and what they play, for the tests of the pattern generator.
#pragma once

#include <random>

#include "core/bytes.h"
#include "oci/program.h"

namespace korvane::oci {

/// The levels of channels 0 to 3 at each tick.
using Timeline = std::vector<std::uint8_t>;

/// Gives the program some steps and finite loops, nested as deep as they may be, and returns them fully unrolled.
inline Timeline add_random_steps(OciProgram& program, std::mt19937& random, std::size_t depth = 0) {
  Timeline timeline;
  for (auto calls = random() % 4; calls > 0; --calls) {
    if (depth < OciConfig().max_loop_depth && random() % 2 == 0) {
      const auto repeat = 1 + random() % 20;
      program.start_loop(repeat).value();
      const Timeline body = add_random_steps(program, random, depth + 1);
      program.end_loop().value();
      for (std::size_t pass = 0; pass < repeat; ++pass) append(timeline, body);
    } else {
      const auto levels = static_cast<std::uint8_t>(random() % 16);
      const Ticks ticks = random() % 50 == 0 ? 513 : random() % 3;
      program.add_step(levels, ticks).value();
      timeline.insert(timeline.end(), ticks, levels);
    }
  }
  return timeline;
}

}  // namespace korvane::oci
