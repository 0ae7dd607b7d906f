// What an RV60 capture is asked for, and the command values that say it to the device.
#pragma once

#include <array>

#include "device/trigger.h"

namespace korvane::rv60 {

/// Which edges of channel 8 take a sample, in state mode.
enum class StateClock : std::uint8_t { internal, rising, falling, both };

/// One industrial input of an RV60e.
struct InputSetting {
  bool enabled = false;
  bool terminated = false;
};

struct Rv60CaptureConfig {
  TriggerPlan trigger;
  Sample samples = 0;
  std::uint32_t sample_rate = 0;
  float pretrigger_ratio = 0;
  std::array<std::uint16_t, 3> thresholds_mv{};  ///< One for every three channels.
  std::array<InputSetting, 6> inputs{};
  StateClock state_clock = StateClock::internal;
  bool repeat = false;  ///< Capture again after each trigger, until stopped.
};

std::uint32_t mode_word(const Rv60CaptureConfig& config);
std::uint32_t inputs_word(const Rv60CaptureConfig& config);
std::uint32_t thresholds_word(const Rv60CaptureConfig& config);

}  // namespace korvane::rv60
