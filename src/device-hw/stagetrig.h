// Compiles a trigger into the program of a device's sequential trigger engine. The engine walks its steps in order;
// each one asks for levels on some channels, within times that are counted in ticks of a step clock.
#pragma once

#include <string_view>

#include "core/result.h"
#include "device/trigger.h"

namespace korvane::stagetrig {

/// Where each field of a step word begins.
struct StepLayout {
  unsigned no_min, no_max, t_min, t_max, change, inserted, level, value, mask;
};

/// One kind of engine.
struct TrigProfile {
  std::size_t channels;
  std::size_t max_steps;
  unsigned delta_time_bits;  ///< The width of each time field.
  unsigned clk_div_bits;
  std::uint32_t base_clock_hz;
  std::uint32_t min_clock_hz;
  StepLayout layout;
};

inline constexpr StepLayout WIDE_LAYOUT{4, 5, 10, 21, 20, 30, 31, 32, 41};
inline constexpr TrigProfile RV40_PROFILE{9, 128, 9, 16, 200'000'000, 3051, WIDE_LAYOUT};
inline constexpr TrigProfile RV60_PROFILE{9, 128, 9, 16, 125'000'000, 1907, WIDE_LAYOUT};
inline constexpr TrigProfile DM70_PROFILE{4, 128, 9, 16, 125'000'000, 1907, WIDE_LAYOUT};
inline constexpr TrigProfile NX_PROFILE{4, 128, 9, 16, 100'000'000, 1525, {4, 5, 10, 21, 20, 30, 31, 0, 6}};
inline constexpr TrigProfile TK800_PROFILE{18, 256, 11, 32, 250'000'000, 2000, {0, 1, 2, 13, 24, 25, 26, 27, 45}};

struct TrigProgram {
  std::vector<std::uint64_t> words;  ///< None for no trigger, and for an external one.
  std::uint32_t clk_div = 0;         ///< The step clock's divider, less 1.
  std::uint32_t clock_hz = 0;
  /// When a time was too long for its field: the seconds that it was cut to.
  std::optional<double> cut_to;
};

Result<TrigProgram> compile(const TriggerDef& trigger, const TrigProfile& profile);

/// The program of the TK800 engine that watches the 18 channels from `first_channel` on. Steps may be empty.
Result<TrigProgram> compile_tk800(const TriggerDef& trigger, std::size_t device_channels, std::size_t first_channel);

Result<void> require_channel(std::size_t channel, std::size_t device_channels);

/// Logs a warning, in the name of the driver, when one of the program's times was cut.
void warn_of_cut_time(std::string_view driver, const TrigProgram& program);

/// `compile` as a capture needs it: a failure reads "trigger config: ...", and a cut time is logged.
Result<TrigProgram> compile_for_capture(std::string_view driver, const TriggerDef& trigger, const TrigProfile& profile);

/// The same for both engines of a device that has two: A's program, then B's.
Result<std::pair<TrigProgram, TrigProgram>> compile_engines(std::string_view driver, const TriggerPlan& plan,
                                                            const TrigProfile& profile);

/// Fails for a program that the engine's memory cannot hold.
Result<void> require_room(const TrigProgram& program, const TrigProfile& profile);

}  // namespace korvane::stagetrig
