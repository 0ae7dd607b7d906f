#pragma once

#include <thread>

#include "core/clock.h"

namespace korvane {

/// The `Result` of a maintenance operation that is tried up to four times: a device that has just been closed, reset
/// or plugged in needs a moment. A failure for which `is_final` holds is not tried again.
auto with_retries(auto attempt, auto is_final) {
  constexpr int ATTEMPTS = 4;
  for (int count = 1;; ++count) {
    auto result = attempt();
    if (result || count == ATTEMPTS || is_final(result.error())) return result;
    std::this_thread::sleep_for(250ms);
  }
}

auto with_retries(auto attempt) {
  return with_retries(attempt, [](const auto&) { return false; });
}

}  // namespace korvane
