#pragma once

#include <thread>

#include "core/clock.h"

namespace korvane {

/// Runs `attempt`, which returns a `Result`, up to 4 times, 250 ms apart, until it succeeds or `is_final` says so of
/// its failure. Returns the last result. It outwaits another job that holds the device for a moment.
auto with_device_retries(auto attempt, auto is_final) {
  for (int attempts_left = 3;; --attempts_left) {
    auto result = attempt();
    if (result || attempts_left == 0 || is_final(result.error())) return result;
    std::this_thread::sleep_for(250ms);
  }
}

auto with_device_retries(auto attempt) {
  return with_device_retries(attempt, [](const auto&) { return false; });
}

/// Runs `attempt` until it succeeds or `patience` is used up, with a `pause` after each failure. Returns the last
/// result.
auto retry_for(Clock::duration patience, Clock::duration pause, const auto& attempt) {
  const auto deadline = Clock::now() + patience;
  while (true) {
    auto result = attempt();
    if (result || Clock::now() >= deadline) return result;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace korvane
