/*
 * Turns a trigger definition into the step words and clock divider of an engine, in three passes.
 * `parse_steps` checks the definition and makes stages of it, whose cells may still be edges;
 * `expand` replaces the edges by levels, which can add stages; `encode` picks one clock for the
 * whole program and packs each stage into a word. The step limit holds for the expanded stages.
 * `compile_tk800` also cuts the stages down to one channel group, between the last two passes.
 */
#include "device-hw/stagetrig.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/overloaded.h"
#include "core/saturate.h"

namespace korvane::stagetrig {
namespace {

// `any` must stay the first value: `compile_tk800` pads a stage with value-initialized cells,
// which have to mean that a channel is ignored.
enum class StageCell : std::uint8_t { any, high, low, change, rise, fall };
using enum StageCell;
using Cells = std::vector<StageCell>;

struct TrigStage {
  Cells cells;
  std::optional<double> t_min;
  std::optional<double> t_max;
  bool level = false;     ///< The stage checks a state, rather than waiting for a change.
  bool inserted = false;  ///< It was put between two equal edges.
  bool change = false;    ///< It waits for any of its `change` cells.
};
using Stages = std::vector<TrigStage>;

bool is_any(StageCell cell) { return cell == any; }
bool is_level(StageCell cell) { return cell == low || cell == high; }
bool is_edge(StageCell cell) { return cell == rise || cell == fall; }

// The channel must be below `channels`, which the callers check first.
Cells only(std::size_t channel, StageCell cell, std::size_t channels) {
  Cells cells(channels, any);
  cells[channel] = cell;
  return cells;
}

// `change` does not count as an edge, so `expand` leaves a logic stage as it is. `parse_step`
// admits one edge at most, so the first one found is the only one.
std::optional<std::size_t> edge_channel(const TrigStage& stage) {
  const auto edge = std::ranges::find_if(stage.cells, is_edge);
  if (edge == stage.cells.end()) return std::nullopt;
  return edge - stage.cells.begin();
}

bool are_in_order(std::optional<double> shortest, std::optional<double> longest) {
  return !shortest || !longest || *shortest < *longest;
}

Result<Stages> parse_edge(const EdgeTrigger& edge, std::size_t channels) {
  TRY(require_channel(edge.channel, channels));
  return Stages{{.cells = only(edge.channel, edge.rising ? rise : fall, channels)}};
}

Result<Stages> parse_logic(const LogicTrigger& logic, std::size_t channels) {
  if (logic.channels.empty()) return fail("logic trigger needs at least one channel");
  Cells cells(channels, any);
  for (const std::size_t channel : logic.channels) {
    TRY(require_channel(channel, channels));
    // A channel named twice just marks its cell again: {1, 2, 1} makes two `change` cells.
    cells[channel] = change;
  }
  return Stages{{.cells = cells, .change = true}};
}

Result<Stages> parse_pulse(const PulseTrigger& pulse, std::size_t channels) {
  TRY(require_channel(pulse.channel, channels));
  if (!are_in_order(pulse.min_width, pulse.max_width)) return fail("pulse min width must be shorter than max width");
  const Cells idle = only(pulse.channel, pulse.high ? low : high, channels);
  // These are levels already, so `expand` adds nothing. The limits stand on the return to idle, as
  // a stage's times count from the stage before, here the start of the pulse.
  return Stages{{.cells = idle, .level = true},
                {.cells = only(pulse.channel, pulse.high ? high : low, channels)},
                {.cells = idle, .t_min = pulse.min_width, .t_max = pulse.max_width}};
}

Result<TrigStage> parse_step(const TrigStep& step, std::size_t number, std::size_t channels, bool allow_empty) {
  if (step.cells.size() != channels) {
    return fail("step {} has {} cells, device has {} channels", number, step.cells.size(), channels);
  }
  // Indexed by the number of a `StepCell`, so the order must follow that enum. `StageCell` puts
  // `high` before `low`, so a cast would not do.
  constexpr StageCell OF_STEP_CELL[] = {any, low, high, rise, fall};
  TrigStage stage;
  for (const StepCell cell : step.cells) stage.cells.push_back(OF_STEP_CELL[std::to_underlying(cell)]);
  const auto edges = std::ranges::count_if(stage.cells, is_edge);
  if (edges > 1) return fail("step {} has more than one edge", number);
  if (!allow_empty && std::ranges::all_of(stage.cells, is_any)) return fail("step {} is empty", number);
  // The first step has nothing to measure its times from.
  if (number > 1) {
    if (!are_in_order(step.t_min, step.t_max)) return fail("step {}: T min must be < T max", number);
    stage.t_min = step.t_min;
    stage.t_max = step.t_max;
  }
  // An edge makes the step wait, even beside levels. A step of nothing but `any` stays false here
  // and gets its level bit in `step_word`.
  stage.level = edges == 0 && std::ranges::any_of(stage.cells, is_level);
  return stage;
}

Result<Stages> parse_sequence(const StepsTrigger& sequence, std::size_t channels, bool allow_empty) {
  if (sequence.steps.empty()) return fail("multistep trigger needs at least one step");
  Stages stages;
  for (const TrigStep& step : sequence.steps) {
    stages.push_back(TRY(parse_step(step, stages.size() + 1, channels, allow_empty)));
  }
  return stages;
}

Result<Stages> parse_steps(const TriggerDef& trigger, std::size_t channels, bool allow_empty) {
  // No trigger and an external one end in the last case: a success without stages, and so a
  // program without words.
  return std::visit(Overloaded{[&](const EdgeTrigger& edge) { return parse_edge(edge, channels); },
                               [&](const LogicTrigger& logic) { return parse_logic(logic, channels); },
                               [&](const PulseTrigger& pulse) { return parse_pulse(pulse, channels); },
                               [&](const StepsTrigger& steps) { return parse_sequence(steps, channels, allow_empty); },
                               [](const auto&) { return Result<Stages>(); }},
                    trigger);
}

/// Between two equal edges of one channel there has to be the opposite one.
std::optional<TrigStage> stage_between(const TrigStage& first, const TrigStage& second) {
  const auto channel = edge_channel(second);
  if (!channel || first.cells[*channel] != second.cells[*channel]) return std::nullopt;
  // Keeps only the conditions that both edges share: between `/1X0` and `/1X1` comes `\1XX`, since
  // channel 3 has to change somewhere on the way.
  TrigStage between{.cells = second.cells, .inserted = true};
  for (std::size_t index = 0; index < between.cells.size(); ++index) {
    if (first.cells[index] != second.cells[index]) between.cells[index] = any;
  }
  between.cells[*channel] = second.cells[*channel] == rise ? fall : rise;
  return between;
}

/// The engine knows no edges: one becomes the level before it, the level after it, and a check of the other cells.
void append_as_levels(Stages& expanded, const TrigStage& stage) {
  const auto channel = edge_channel(stage);
  if (!channel) return expanded.push_back(stage);
  const StageCell after = stage.cells[*channel] == rise ? high : low;
  const StageCell before = after == high ? low : high;
  const auto append_half = [&](StageCell cell, bool level) {
    // Filled in by position, so the order of the fields in `TrigStage` matters.
    expanded.push_back({only(*channel, cell, stage.cells.size()), stage.t_min, stage.t_max, level, stage.inserted});
  };
  // The level before is needed at the start, where it is a state check, and when the last stage
  // leaves the channel at `after`, from where it cannot change to `after` again. So `1XXX`, `/XXX`
  // becomes high, low, high, while `1XXX`, `X/XXX` stays at two stages.
  if (expanded.empty() || expanded.back().cells[*channel] == after) append_half(before, expanded.empty());
  append_half(after, false);
  if (std::ranges::any_of(stage.cells, is_level)) {
    expanded.push_back({.cells = stage.cells, .level = true, .inserted = stage.inserted});
    // The copied cell is still an edge, which `step_word` would encode as a low level.
    expanded.back().cells[*channel] = after;
  }
}

Stages expand(const Stages& stages) {
  Stages expanded;
  for (std::size_t index = 0; index < stages.size(); ++index) {
    const auto between = index > 0 ? stage_between(stages[index - 1], stages[index]) : std::nullopt;
    if (between) append_as_levels(expanded, *between);
    append_as_levels(expanded, stages[index]);
  }
  return expanded;
}

// `bits` must be below 64, or the shift is undefined; 9 bits give 511.
constexpr std::uint64_t largest_of(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }

double longest_time(const Stages& stages) {
  double longest = 0;
  for (const TrigStage& stage : stages) {
    longest = std::fmax(longest, std::fmax(stage.t_min.value_or(0), stage.t_max.value_or(0)));
  }
  return longest;
}

/// The divider of the fastest step clock at which `longest` still fits a time field.
std::uint64_t clock_divider(double longest, const TrigProfile& profile) {
  // Without times the clock runs undivided. This also avoids a division by zero below.
  if (longest == 0) return 1;
  // For 1 ms in a 9-bit field, 510 / 0.001 asks for 510 kHz. Then 200 MHz / 510 kHz + 1 is
  // truncated to 393, and the resulting 508,905 Hz counts 509 ticks, within 511. Adding 1 before
  // truncating keeps the clock from running faster than asked.
  const double clock_hz = std::max<double>(profile.min_clock_hz, (largest_of(profile.delta_time_bits) - 1) / longest);
  const auto divider = saturate_cast<std::uint64_t>(profile.base_clock_hz / clock_hz + 1);
  return std::clamp<std::uint64_t>(divider, 1, largest_of(profile.clk_div_bits));
}

std::uint64_t ticks_of(double seconds, std::uint32_t clock_hz) {
  return saturate_cast<std::uint64_t>(std::round(seconds * clock_hz));
}

std::uint64_t step_word(const TrigStage& stage, std::uint32_t clock_hz, const TrigProfile& profile) {
  const auto time_field = [&](std::optional<double> seconds) {
    // A time that is too long becomes the field's largest value, rather than spilling into the
    // neighbouring fields.
    return std::min(ticks_of(seconds.value_or(0), clock_hz), largest_of(profile.delta_time_bits));
  };
  const StepLayout& layout = profile.layout;
  std::uint64_t word = 0;
  // `field` is 64 bits wide before the shift, as positions go beyond 31.
  const auto put = [&](unsigned position, std::uint64_t field) { word |= field << position; };
  for (unsigned channel = 0; channel < profile.channels; ++channel) {
    // A `change` cell leaves both bits clear, just like a low one; the word's `change` bit tells
    // them apart.
    put(layout.value + channel, stage.cells[channel] == high);
    put(layout.mask + channel, stage.cells[channel] == any);
  }
  put(layout.no_min, !stage.t_min);
  put(layout.no_max, !stage.t_max);
  put(layout.t_min, time_field(stage.t_min));
  put(layout.t_max, time_field(stage.t_max));
  put(layout.change, stage.change);
  put(layout.inserted, stage.inserted);
  // With every channel ignored there is no change to wait for, so the stage becomes a check. Empty
  // steps end up here, and so does a TK800 group that has no part in a step.
  put(layout.level, stage.level || std::ranges::all_of(stage.cells, is_any));
  return word;
}

Result<TrigProgram> encode(const Stages& stages, const TrigProfile& profile) {
  if (stages.size() > profile.max_steps) {
    return fail("trigger sequence too long ({} steps after expansion, max {})", stages.size(), profile.max_steps);
  }
  const double longest = longest_time(stages);
  const auto divider = static_cast<std::uint32_t>(clock_divider(longest, profile));
  TrigProgram program{.clk_div = divider - 1, .clock_hz = profile.base_clock_hz / divider};
  const std::uint64_t most_ticks = largest_of(profile.delta_time_bits);
  // Rounds as `step_word` does, with the same whole-number clock, so `cut_to` is set exactly when
  // a field was clamped.
  if (ticks_of(longest, program.clock_hz) > most_ticks) {
    program.cut_to = static_cast<double>(most_ticks) / program.clock_hz;
  }
  for (const TrigStage& stage : stages) program.words.push_back(step_word(stage, program.clock_hz, profile));
  return program;
}

}  // namespace

Result<TrigProgram> compile(const TriggerDef& trigger, const TrigProfile& profile) {
  return encode(expand(TRY(parse_steps(trigger, profile.channels, false))), profile);
}

Result<TrigProgram> compile_tk800(const TriggerDef& trigger, std::size_t device_channels, std::size_t first_channel) {
  // Expands over all channels of the device before cutting out the group, so that each group's
  // program has the same number of steps and the same clock, even where the group does not see the
  // edge.
  Stages stages = expand(TRY(parse_steps(trigger, device_channels, true)));
  for (TrigStage& stage : stages) {
    // `first_channel` must not exceed `device_channels`.
    stage.cells.erase(stage.cells.begin(), stage.cells.begin() + first_channel);
    stage.cells.resize(TK800_PROFILE.channels);
  }
  return encode(stages, TK800_PROFILE);
}

Result<void> require_channel(std::size_t channel, std::size_t device_channels) {
  if (channel < device_channels) return {};
  return fail("trigger channel {} out of range (device has {})", channel, device_channels);
}

void warn_of_cut_time(std::string_view driver, const TrigProgram& program) {
  if (!program.cut_to) return;
  log_line("{} trig: warning: a trigger time is too long for the device and was cut to {:.4g} s", driver,
           *program.cut_to);
}

Result<TrigProgram> compile_for_capture(std::string_view driver, const TriggerDef& trigger,
                                        const TrigProfile& profile) {
  Result<TrigProgram> program = compile(trigger, profile);
  if (!program) return fail("trigger config: {}", program.error());
  warn_of_cut_time(driver, *program);
  return program;
}

Result<std::pair<TrigProgram, TrigProgram>> compile_engines(std::string_view driver, const TriggerPlan& plan,
                                                            const TrigProfile& profile) {
  TrigProgram a = TRY(compile_for_capture(driver, plan.a, profile));
  // B is not compiled when A fails. Each program gets a step clock of its own.
  TrigProgram b = TRY(compile_for_capture(driver, plan.b, profile));
  return std::pair(std::move(a), std::move(b));
}

Result<void> require_room(const TrigProgram& program, const TrigProfile& profile) {
  if (program.words.size() <= profile.max_steps) return {};
  return fail("trigger sequence too long: {} steps, the device holds {}", program.words.size(), profile.max_steps);
}

}  // namespace korvane::stagetrig
