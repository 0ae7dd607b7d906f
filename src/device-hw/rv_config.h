// What a capture of an RV40 or an RV60 is asked for.
#pragma once

#include <array>

#include "device/trigger.h"

namespace korvane {

/// Which edges of the clock channel take a sample. With `none` the device samples on its own clock.
enum class StateEdge : std::uint8_t { none, rising, falling, both };

/// One industrial input of an RV40e or an RV60e.
struct InputSetting {
  bool enabled = false;
  bool terminated = false;
};

using InputSettings = std::array<InputSetting, 6>;

struct RvConfig {
  TriggerPlan trigger;
  Sample samples = 0;
  std::uint32_t sample_rate = 0;
  float pretrigger_ratio = 0;
  std::array<std::uint16_t, 3> thresholds_mv{};  ///< One for every three channels.
  InputSettings inputs{};
  StateEdge state_edge = StateEdge::none;
  Channel clock_channel = 8;  ///< An RV60 has no choice.
  bool repeat = false;        ///< Capture again after each trigger, until stopped.
};

/// How the two trigger engines are to combine. One without a program counts as fired, so "A and B" waits for the one
/// that has one.
inline TriggerSequence engine_sequence(const TriggerPlan& plan) {
  return is_set(plan.a) && is_set(plan.b) ? plan.sequence : TriggerSequence::a_and_b;
}

}  // namespace korvane
