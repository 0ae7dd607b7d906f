/*
 * Finds where a program of steps fires on a known signal. Step words are unpacked into a program,
 * and an engine then sees the signal at the start and at each change after it. It keeps the index
 * of the step it waits for and the position from which limits count, and starts over when an edge
 * comes too early or a step is overdue. Two engines are combined from searches with one.
 */
#include "simulators/trigger_engine.h"

#include <algorithm>

namespace korvane {
namespace {

using Levels = KnownSignal::Levels;

// A value bit outside the watched channels can never match.
bool holds(const EngineStep& step, Levels levels) { return (levels & step.watched) == step.value; }

/// Walks a program, seeing the signal at each of its changes.
class Engine {
 public:
  explicit Engine(const EngineProgram& program) : program_(program) {}

  bool fired() const { return next_ == program_.size(); }

  // Must not be called once the program has fired, since `next_` then lies past the last step.
  void see(Sample position, Levels before, Levels now) {
    // Restarts with the levels before this change, so that the change itself can still be the
    // first step.
    if (is_overdue(position)) restart(position - 1, before);
    const EngineStep& step = program_[next_];
    const bool arrived = step.change ? ((before ^ now) & step.watched) != 0 : holds(step, now) && !holds(step, before);
    if (arrived && !take_step(position)) return restart(position, now);
    take_level_steps(position, now);
  }

 private:
  bool is_overdue(Sample position) const {
    const auto longest = program_[next_].longest;
    return longest && static_cast<double>(position - timer_start_) > *longest;
  }

  /// False when the step came too early.
  bool take_step(Sample position) {
    const EngineStep& step = program_[next_];
    if (step.shortest && static_cast<double>(position - timer_start_) < *step.shortest) return false;
    // After an inserted step, limits still count from the step before it: with steps at 100 and
    // 150, the second inserted, one at 300 comes after 200 samples.
    if (!step.inserted) timer_start_ = position;
    ++next_;
    return true;
  }

  /// A level step that repeats the edge before it checks the other channels at that very edge.
  bool checks_previous_step() const {
    // Take an edge to 0b01 with 0b01 watched, then a level 0b01 with 0b11 watched. If channel 1 is
    // high at the edge, the engine starts over instead of waiting for channel 1 to fall.
    if (next_ == 0) return false;
    const EngineStep& previous = program_[next_ - 1];
    const EngineStep& step = program_[next_];
    return !previous.level && (previous.watched & ~step.watched) == 0 && holds(previous, step.value);
  }

  void take_level_steps(Sample position, Levels levels) {
    while (!fired() && program_[next_].level) {
      if (holds(program_[next_], levels) && take_step(position)) continue;
      // This cannot recurse further, because after a restart only level steps lie before the
      // current one.
      if (checks_previous_step()) restart(position, levels);
      return;
    }
  }

  void restart(Sample position, Levels levels) {
    next_ = 0;
    take_level_steps(position, levels);
  }

  const EngineProgram& program_;
  std::size_t next_ = 0;
  Sample timer_start_ = 0;
};

}  // namespace

EngineProgram decode_steps(std::span<const std::uint64_t> words, const StepWordFormat& format, double samples_per_tick,
                           Channel first_channel) {
  EngineProgram program;
  for (const std::uint64_t word : words) {
    const auto field = [word](int position, int width = 1) { return word >> position & ((Levels{1} << width) - 1); };
    const auto time = [&](int absent, int position) -> std::optional<double> {
      if (field(absent) != 0) return std::nullopt;
      // With two samples per tick, a field of 50 is a limit of 100 samples.
      return static_cast<double>(field(position, format.time_bits)) * samples_per_tick;
    };
    const Levels all_channels = (Levels{1} << format.channels) - 1;
    // A set mask bit means that the channel is not watched.
    program.push_back({.watched = (all_channels & ~field(format.mask, format.channels)) << first_channel,
                       .value = field(format.value, format.channels) << first_channel,
                       .change = field(format.change) != 0,
                       .level = field(format.level) != 0,
                       .inserted = field(format.inserted) != 0,
                       .shortest = time(format.no_min, format.t_min),
                       .longest = time(format.no_max, format.t_max)});
  }
  return program;
}

EngineProgram external_trigger(bool rising) {
  return {{.watched = Levels{1} << KnownSignal::TRIG_IN, .value = Levels{rising} << KnownSignal::TRIG_IN}};
}

std::optional<Sample> find_trigger(const KnownSignal& signal, const EngineProgram& program, Sample from) {
  if (program.empty()) return from;
  Engine engine(program);
  // Both levels are the same at first, so no edge is seen at `from` itself. In a sequence, the
  // second engine therefore needs a later edge than the first one's.
  Levels before = signal.at(from);
  for (std::optional<Sample> position = from; position; position = signal.next_change(*position)) {
    engine.see(*position, before, signal.at(*position));
    if (engine.fired()) return position;
    before = signal.at(*position);
  }
  return std::nullopt;
}

std::optional<Sample> find_trigger(const KnownSignal& signal, const EngineProgram& a, const EngineProgram& b,
                                   unsigned sequence, Sample from) {
  const auto at_a = find_trigger(signal, a, from);
  const auto at_b = find_trigger(signal, b, from);
  switch (sequence) {
    case 0:
      // An empty optional compares less than any position, so the maximum picks the engine that
      // fired when only one did.
      return at_a && at_b ? std::min(at_a, at_b) : std::max(at_a, at_b);
    case 1:
      return at_a ? find_trigger(signal, b, *at_a) : std::nullopt;
    case 2:
      return at_b ? find_trigger(signal, a, *at_b) : std::nullopt;
    default:
      return at_a && at_b ? std::max(at_a, at_b) : std::nullopt;
  }
}

}  // namespace korvane
