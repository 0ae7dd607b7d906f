/*
 * Collects steps or runs into a chunk and refuses in advance what would not fit in the device's
 * memory. Steps go to the innermost open loop's body, and ending a loop emits it, unrolled, into
 * the loop around it or into the chunk. Runs are merged separately and become steps only in
 * finish_chunk. Sizes are computed as if the open loops had ended, so an accepted step leaves room
 * for closing them.
 */
#include "oci/program.h"

#include <utility>

namespace korvane::oci {
namespace {

/// The step that ends a chunk takes a place in the device's memory like any other. An empty chunk has none.
std::uint64_t with_chunk_end(std::uint64_t steps) { return steps == 0 ? 0 : steps + 1; }

}  // namespace

Result<void> OciProgram::add_step(Levels levels, Ticks ticks) {
  TRY(choose(Mode::steps));
  // The mode is already fixed here, so a first call with 0 ticks still rules out runs.
  if (ticks == 0) return {};
  TRY(check_room(size_with(hold_size(ticks, config_))));
  append_hold(open_steps(), levels, ticks, config_);
  ++since_boundary_;
  return {};
}

Result<void> OciProgram::start_loop(std::uint64_t repeat) {
  TRY(choose(Mode::steps));
  if (repeat > config_.max_repeat()) return fail("a loop repeats at most {} times", config_.max_repeat());
  if (loops_.size() == config_.max_loop_depth) return fail("loops nest at most {} deep", config_.max_loop_depth);
  // The count restarts at 0 because the loop's first step can itself be a boundary. The level is
  // read before the push, so the outermost loop gets 0.
  loops_.push_back({.before = std::exchange(since_boundary_, 0),
                    .repeat = repeat,
                    .level = static_cast<std::uint8_t>(loops_.size())});
  return {};
}

Result<void> OciProgram::end_loop() {
  TRY(choose(Mode::steps));
  if (loops_.empty()) return fail("Invalid loop sequence: calling loop_end without any active loops");
  // The loop must leave the stack before open_steps picks the target, which is then the loop
  // around it or the chunk. Room needs no check, as size_with has counted the loop as ended.
  const OciLoop loop = std::move(loops_.back());
  loops_.pop_back();
  since_boundary_ = oci::end_loop(loop, config_, open_steps());
  return {};
}

Result<void> OciProgram::add_pause() {
  TRY(choose(Mode::steps));
  if (!loops_.empty()) return fail("Cannot insert pause inside a loop");
  TRY(check_room(size_with(1)));
  steps_.push_back({.kind = OciStepKind::pause});
  pausable_ = true;
  return {};
}

Result<void> OciProgram::add_run(std::size_t channel, bool level, Ticks ticks) {
  TRY(choose(Mode::runs));
  if (ticks == 0) return {};
  const OciRun run{channel, level, ticks};
  TRY(check_room(size_of_runs(runs_.size_with(run), repeat_)));
  runs_.add(run);
  return {};
}

Result<void> OciProgram::set_repeat(std::uint64_t repeat) {
  TRY(choose(Mode::runs));
  // 0 becomes 1 here, whereas start_loop takes 0 as endless.
  repeat = std::clamp<std::uint64_t>(repeat, 1, config_.max_repeat());
  TRY(check_room(size_of_runs(runs_.size(), repeat)));
  repeat_ = repeat;
  return {};
}

Result<OciSteps> OciProgram::finish_chunk(Levels idle_levels) {
  if (!loops_.empty()) return fail("a loop is still open");
  if (mode_ == Mode::runs) {
    oci::end_loop({.body = runs_.compile(idle_levels), .repeat = repeat_}, config_, steps_);
    runs_ = OciRuns(config_);
  }
  if (!steps_.empty()) steps_.push_back({.kind = OciStepKind::chunk_end});
  since_boundary_ = 0;
  return std::exchange(steps_, {});
}

Result<void> OciProgram::choose(Mode mode) {
  if (!mode_) mode_ = mode;
  if (mode_ == mode) return {};
  return fail("this pattern is built from {}, and steps and runs cannot be mixed",
              mode_ == Mode::steps ? "steps" : "runs");
}

Result<void> OciProgram::check_room(std::uint64_t size) const {
  if (size <= config_.chunk_capacity) return {};
  return fail("the chunk would need {} steps, and holds {}", size, config_.chunk_capacity);
}

std::uint64_t OciProgram::size_with(std::uint64_t more) const {
  if (mode_ == Mode::runs) return size_of_runs(runs_.size(), repeat_);
  // From the innermost loop out, each emitted size becomes extra body steps of the loop around it.
  for (auto loop = loops_.rbegin(); loop != loops_.rend(); ++loop) {
    more = loop_size(*loop, loop->body.size() + more, config_);
  }
  return with_chunk_end(steps_.size() + more);
}

std::uint64_t OciProgram::size_of_runs(std::uint64_t compiled, std::uint64_t repeat) const {
  return with_chunk_end(loop_size({.repeat = repeat}, compiled, config_));
}

}  // namespace korvane::oci
