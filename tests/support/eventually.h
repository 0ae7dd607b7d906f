#pragma once

#include <thread>

#include "core/clock.h"

namespace korvane {

/// How long a test waits for something that should happen. Only a failing test waits that long.
inline constexpr auto PATIENCE = 60s;

/// Waits until `condition()` holds; false when it never did.
[[nodiscard]] bool eventually(auto condition) {
  const auto deadline = Clock::now() + PATIENCE;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace korvane
