// The sequential trigger engine that every family has, run over a known signal.
#pragma once

#include <functional>
#include <span>

#include "simulators/known_signal.h"

namespace korvane {

/// What one step waits for.
struct EngineStep {
  KnownSignal::Levels watched = 0;
  KnownSignal::Levels value = 0;
  bool change = false;    ///< Any watched channel changes. Otherwise they come to have `value`.
  bool level = false;     ///< Having `value` already is enough.
  bool inserted = false;  ///< The step does not restart the timer.
  /// In samples since the previous step.
  std::optional<double> shortest;
  std::optional<double> longest;
};
using EngineProgram = std::vector<EngineStep>;

/// The bit positions of a family's step words.
struct StepWordFormat {
  int channels, time_bits, no_min, no_max, t_min, t_max, change, inserted, level, value, mask;
};

inline constexpr StepWordFormat NINE_CHANNEL_STEPS{9, 9, 4, 5, 10, 21, 20, 30, 31, 32, 41};
inline constexpr StepWordFormat DM70_STEPS{4, 9, 4, 5, 10, 21, 20, 30, 31, 32, 41};
inline constexpr StepWordFormat NX_STEPS{4, 9, 4, 5, 10, 21, 20, 30, 31, 0, 6};
inline constexpr StepWordFormat TK800_STEPS{18, 11, 0, 1, 2, 13, 24, 25, 26, 27, 45};

/// The words' channel 0 is the signal's `first_channel`.
EngineProgram decode_steps(std::span<const std::uint64_t> words, const StepWordFormat& format, double samples_per_tick,
                           Channel first_channel = 0);

/// Waits for an edge at the external trigger input.
EngineProgram external_trigger(bool rising);

/// Where an engine that is enabled at `from` fires: there and then when it has no steps.
std::optional<Sample> find_trigger(const KnownSignal& signal, const EngineProgram& program, Sample from);

/// The same for two engines. `sequence` is 0 for A or B, 1 for A then B, 2 for B then A, and 3 for A and B.
std::optional<Sample> find_trigger(const KnownSignal& signal, const EngineProgram& a, const EngineProgram& b,
                                   unsigned sequence, Sample from);

}  // namespace korvane
