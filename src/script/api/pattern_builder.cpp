#include "script/api/pattern_builder.h"

#include <cmath>

#include "core/saturate.h"

namespace korvane {
namespace {

Result<oci::IoType> io_type_of(std::string_view word) {
  if (word == "push_pull") return oci::IoType::push_pull;
  if (word == "open_drain_no_pull") return oci::IoType::open_drain_no_pull;
  if (word == "open_drain_pull_up") return oci::IoType::open_drain_pull_up;
  if (word == "float") return oci::IoType::floating;
  return fail(R"(the type must be "push_pull", "open_drain_no_pull", "open_drain_pull_up" or "float")");
}

Result<bool> level_of(const Arguments& arguments, std::size_t index) {
  const Result<int> level = arguments.whole(index, "the level", 0, 1);
  if (!level) return fail("the level must be 0 or 1");
  return *level == 1;
}

Result<oci::Levels> levels_of(const Arguments& arguments, std::size_t index) {
  if (const auto* levels = arguments[index].get_if<engine::BigInt>()) return levels->bits;
  if (const auto levels = arguments.whole<std::uint64_t>(index, "the levels")) return *levels;
  return fail("the levels must be a whole number from 0 to 2^53 - 1, or a BigInt from 0 to 2^64 - 1");
}

/// Rounded down, and 0 in place of less.
Result<std::uint64_t> count_of(const Arguments& arguments, std::size_t index, std::string_view what) {
  return saturate_cast<std::uint64_t>(TRY(arguments.number(index, what)));
}

}  // namespace

PatternBuilder::PatternBuilder(ScriptRun& run, oci::OciPlayer& player) : run_(run), player_(player) {
  expose_action("builder_set_io", std::bind_front(&PatternBuilder::set_io, this));
  expose_action("builder_set_idle_level", std::bind_front(&PatternBuilder::set_idle_level, this));
  expose_action("builder_set_out_voltage", std::bind_front(&PatternBuilder::set_out_voltage, this));
  expose_action("builder_set_clock_output", std::bind_front(&PatternBuilder::set_clock_output, this));

  expose_action("builder_add_step", std::bind_front(&PatternBuilder::add_step, this));
  expose_action("builder_loop_start", std::bind_front(&PatternBuilder::start_loop, this));
  expose_action("builder_loop_end", [this](const Arguments&) { return program_.end_loop(); });
  expose_action("builder_add_pause", [this](const Arguments&) { return program_.add_pause(); });

  expose_action("builder_add_run", std::bind_front(&PatternBuilder::add_run, this));
  expose_action("builder_set_repeat_count", std::bind_front(&PatternBuilder::set_repeat_count, this));

  run.expose("builder_get_max_chunk_size",
             [this](const Arguments&) { return engine::Value(static_cast<double>(config_.chunk_capacity)); });
  run.expose("builder_get_remaining_trs",
             [this](const Arguments&) { return engine::Value(static_cast<double>(program_.remaining_steps())); });
  expose_action("builder_start_chunk", [this](const Arguments&) { return start_chunk(); });
  run.expose("builder_wait_done", std::bind_front(&PatternBuilder::wait_done, this));
}

void PatternBuilder::expose_action(const std::string& name, std::function<Result<void>(const Arguments&)> action) {
  run_.expose(name, [action = std::move(action)](const Arguments& arguments) -> Result<engine::Value> {
    TRY(action(arguments));
    return {};
  });
}

Result<void> PatternBuilder::set_io(const Arguments& arguments) {
  const std::size_t channel = TRY(channel_of(arguments));
  const std::string type = TRY(arguments.text(1, "the type"));
  chunk_.io_types[channel] = TRY(io_type_of(type));
  return {};
}

Result<void> PatternBuilder::set_idle_level(const Arguments& arguments) {
  const oci::Levels bit = oci::channel_bit(TRY(channel_of(arguments)));
  const bool high = TRY(level_of(arguments, 1));
  chunk_.idle_levels = high ? chunk_.idle_levels | bit : chunk_.idle_levels & ~bit;
  return {};
}

Result<void> PatternBuilder::set_out_voltage(const Arguments& arguments) {
  const std::size_t channel = TRY(channel_of(arguments));
  chunk_.out_mv[channel] = TRY(arguments.whole(1, "the millivolts", config_.min_out_mv, config_.max_out_mv));
  return {};
}

Result<void> PatternBuilder::set_clock_output(const Arguments& arguments) {
  const std::size_t channel = TRY(channel_of(arguments));
  const std::size_t slot = channel / oci::CHANNELS_PER_CLOCK;
  if (channel != oci::clock_channel(slot)) return fail("only channels 8, 17, 26, ... can put out a clock");
  const double asked = TRY(arguments.number(1, "the frequency"));
  if (asked < 0) return fail("the frequency must be 0 or more");
  if (asked == 0) {
    chunk_.clock_outputs[slot].reset();
    return {};
  }

  const auto whole = saturate_cast<std::uint64_t>(asked);
  const std::uint64_t hz = std::clamp(whole, config_.min_clock_output_hz(), config_.max_clock_output_hz());
  if (hz != whole) {
    run_.console().write(
        fmt::format("[warn] Korvane.builder_set_clock_output: {} Hz is out of range, using {} Hz", asked, hz));
  }
  chunk_.clock_outputs[slot] = hz;
  return {};
}

Result<void> PatternBuilder::add_step(const Arguments& arguments) {
  const oci::Levels levels = TRY(levels_of(arguments, 0));
  return program_.add_step(levels, TRY(count_of(arguments, 1, "the ticks")));
}

Result<void> PatternBuilder::start_loop(const Arguments& arguments) {
  return program_.start_loop(TRY(arguments.whole<std::uint64_t>(0, "the count", 0, config_.max_repeat())));
}

Result<void> PatternBuilder::add_run(const Arguments& arguments) {
  const std::size_t channel = TRY(channel_of(arguments));
  const bool level = TRY(level_of(arguments, 1));
  return program_.add_run(channel, level, TRY(count_of(arguments, 2, "the ticks")));
}

Result<void> PatternBuilder::set_repeat_count(const Arguments& arguments) {
  return program_.set_repeat(TRY(count_of(arguments, 0, "the count")));
}

Result<void> PatternBuilder::start_chunk() {
  chunk_.steps = TRY(program_.finish_chunk(chunk_.idle_levels));
  if (chunk_.steps.empty()) return {};
  TRY(player_.play(chunk_));
  chunks_ = saturating_add(chunks_, 1);
  return {};
}

Result<engine::Value> PatternBuilder::wait_done(const Arguments& arguments) {
  std::optional<std::chrono::milliseconds> timeout;
  if (!arguments.is_missing(0)) timeout.emplace(saturate_cast<std::uint32_t>(TRY(arguments.number(0, "the time-out"))));
  const bool done = chunks_ == 0 || player_.wait_done(timeout);
  // The script must not take a stop for a time-out.
  if (player_.stop()) run_.halt(SCRIPT_STOPPED);
  return done;
}

Result<std::size_t> PatternBuilder::channel_of(const Arguments& arguments) const {
  const auto* channel = arguments[0].get_if<double>();
  if (channel == nullptr) return fail("the channel must be a number");
  const bool exists = *channel >= 0 && *channel < static_cast<double>(config_.channels);
  if (!exists || *channel != std::floor(*channel)) return fail("channel {} does not exist", *channel);
  return static_cast<std::size_t>(*channel);
}

}  // namespace korvane
