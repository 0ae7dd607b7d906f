// Triggers as the drivers take them. Times are in seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/sample.h"

namespace korvane {

enum class StepCell : std::uint8_t { any, low, high, rise, fall };

struct TrigStep {
  std::vector<StepCell> cells;  ///< One per channel.
  std::optional<double> t_min;
  std::optional<double> t_max;
};

struct NoTrigger {};

struct EdgeTrigger {
  Channel channel;
  bool rising;
};

/// Fires when any of the channels changes.
struct LogicTrigger {
  std::vector<Channel> channels;
};

struct PulseTrigger {
  Channel channel;
  bool high;
  std::optional<double> min_width;
  std::optional<double> max_width;
};

struct StepsTrigger {
  std::vector<TrigStep> steps;
};

/// Fires on an edge at the device's TRIG IN connector.
struct ExtTrigger {
  bool rising;
  bool fifty_ohm;
};

using TriggerDef = std::variant<NoTrigger, EdgeTrigger, LogicTrigger, PulseTrigger, StepsTrigger, ExtTrigger>;

inline bool is_set(const TriggerDef& trigger) { return !std::holds_alternative<NoTrigger>(trigger); }

enum class TriggerSequence : std::uint8_t { a_or_b, a_then_b, b_then_a, a_and_b };

struct TriggerPlan {
  TriggerDef a;
  TriggerDef b;
  TriggerSequence sequence = TriggerSequence::a_or_b;

  /// Without an effective trigger a capture starts at once.
  bool is_effective() const { return is_set(a) || is_set(b); }
};

}  // namespace korvane
