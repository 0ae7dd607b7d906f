#include <thread>

#include "core/saturate.h"
#include "device/demo.h"
#include "trs/writer.h"

namespace korvane {
namespace {

constexpr Sample PLAY_STEPS = 80;

/// A linear congruential generator, so that a seed gives the same signals everywhere.
class Dice {
 public:
  explicit Dice(std::uint32_t seed) : state_(seed | 1) {}

  /// From 0 to 32767.
  Sample draw() {
    state_ = state_ * 1103515245 + 12345;
    return state_ >> 16 & 0x7FFF;
  }

 private:
  std::uint32_t state_;
};

/// Each channel toggles at random until its activity reaches one limit, then rests until it passes a second.
std::vector<LevelChanges> synthesize(std::size_t channels, Sample samples, std::uint32_t seed,
                                     const std::atomic<bool>& stop) {
  const Sample tick = samples / 250'000 + 100;
  const Sample active_limit = 100 * tick;
  const Sample reset_limit = 2000 * tick;
  Dice dice(seed);
  std::vector<LevelChanges> signals(channels);
  std::vector<Sample> activities(channels);
  for (Sample position = 0; position < samples && !stop;) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      LevelChanges& signal = signals[channel];
      Sample& activity = activities[channel];
      activity += dice.draw() % tick;
      if (activity < active_limit) {
        const bool was_high = !signal.empty() && signal.back().level;
        const bool high = dice.draw() % 200 >= 100;
        if (high != was_high) signal.push_back({position, high});
      }
      if (activity > reset_limit) activity = 0;
    }
    position = saturating_add(position, tick + dice.draw() % tick);
  }
  return signals;
}

/// Writes the part of `rest` up to `position`, and takes it off.
void play_until(Sample position, std::span<const LevelChange>& rest, TrsWriter& writer) {
  // A change at sample 0 is the initial level, not an edge. A signal whose first change is a later fall has been high
  // until then.
  if (writer.count() == 0 && !rest.empty()) {
    const bool at_start = rest.front().sample == 0;
    writer.extend(0, rest.front().level == at_start);
    if (at_start) rest = rest.subspan(1);
  }
  for (; !rest.empty() && rest.front().sample <= position; rest = rest.subspan(1)) {
    writer.push(rest.front().sample, rest.front().level);
  }
  writer.extend(position, writer.level());
  writer.publish();
}

void play(const std::vector<LevelChanges>& signals, Sample samples, std::chrono::milliseconds pause,
          const CaptureHandle& capture, std::vector<TrsWriter>& writers) {
  capture.status->state = CaptureState::sampling;
  const Sample step = std::max<Sample>(samples / PLAY_STEPS, 1);
  std::vector<std::span<const LevelChange>> rests(signals.begin(), signals.end());
  for (Sample position = 0; position < samples && !*capture.stop;) {
    position += std::min(step, samples - position);
    for (std::size_t channel = 0; channel < writers.size(); ++channel) {
      play_until(position, rests[channel], writers[channel]);
    }
    capture.status->progress = position;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

CaptureHandle start_demo_capture(const DemoModel& model, std::uint32_t seed, Sample samples, DemoSignalSource source,
                                 std::chrono::milliseconds pause) {
  auto acquire = [seed, samples, pause, source = std::move(source)](
                     const CaptureHandle& capture, std::vector<TrsWriter>& writers) mutable -> Result<void> {
    std::vector<std::optional<LevelChanges>> built;
    if (source) built = source(*capture.stop);
    built.resize(writers.size());
    auto signals = synthesize(writers.size(), samples, seed, *capture.stop);
    for (std::size_t channel = 0; channel < signals.size(); ++channel) {
      if (built[channel]) signals[channel] = *std::move(built[channel]);
    }
    if (!*capture.stop) play(signals, samples, pause, capture, writers);
    return {};
  };
  return start_capture_thread(model.channel_count(), std::move(acquire));
}

}  // namespace korvane
