#pragma once

#include <thread>

#include "core/clock.h"

namespace korvane {

/// How long a test waits for something that should happen. Only a failing test waits that long.
inline constexpr auto PATIENCE = 60s;

/// Waits until `condition()` holds; false when it never did.
[[nodiscard]] bool eventually(auto condition, Clock::duration patience = PATIENCE) {
  const auto deadline = Clock::now() + patience;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace korvane
