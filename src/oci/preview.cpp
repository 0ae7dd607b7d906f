#include "oci/preview.h"

#include <bit>

#include "core/saturate.h"

namespace korvane::oci {
namespace {

__extension__ using Wide = unsigned __int128;

std::size_t lowest_channel(Levels channels) {
  constexpr std::size_t HALF = 64;
  const auto low = static_cast<std::uint64_t>(channels);
  return low != 0 ? std::countr_zero(low) : HALF + std::countr_zero(static_cast<std::uint64_t>(channels >> HALF));
}

/// Goes through a chunk's steps in the order in which they are played.
class StepWalker {
 public:
  explicit StepWalker(const OciSteps& steps) : steps_(steps) {}

  /// Null at the chunk's end.
  const OciStep* next() {
    if (index_ == steps_.size() || steps_[index_].kind == OciStepKind::chunk_end) return nullptr;
    const OciStep& step = steps_[index_];
    const bool looped_back = !loops_.empty() && loops_.back().first == index_;
    if (step.loop_level != NO_LOOP && !looped_back) loops_.push_back({.first = index_});
    ++index_;
    if (step.kind == OciStepKind::loop_end) end_pass(step.repeat);
    return &step;
  }

 private:
  struct OpenLoop {
    std::size_t first = 0;
    std::uint64_t passes = 0;
  };

  void end_pass(std::uint64_t repeat) {
    if (loops_.empty()) {
      index_ = steps_.size();
    } else if (++loops_.back().passes == repeat) {
      loops_.pop_back();
    } else {
      index_ = loops_.back().first;
    }
  }

  const OciSteps& steps_;
  std::size_t index_ = 0;
  std::vector<OpenLoop> loops_;
};

}  // namespace

OciPreview::OciPreview(const OciConfig& config, std::uint64_t sample_rate, Sample end, const std::atomic<bool>& stop)
    : config_(config),
      sample_rate_(std::max<std::uint64_t>(1, sample_rate)),
      end_(std::max<Sample>(1, end)),
      stop_(stop),
      stores_(make_stores(config.channels)),
      writers_(take_writers(stores_)) {}

void OciPreview::simulate(const OciChunk& chunk) {
  Levels driven = 0;
  for (std::size_t channel = 0; channel < config_.channels; ++channel) {
    if (chunk.io_types[channel] != IoType::floating) driven |= channel_bit(channel);
  }
  Levels clocks = 0;
  for (std::size_t slot = 0; slot < chunk.clock_outputs.size(); ++slot) {
    if (chunk.clock_outputs[slot] > 0U) clocks |= channel_bit(clock_channel(slot)) & driven;
  }

  const Sample start = position_;
  play_steps(chunk.steps, driven & ~clocks);
  for (; clocks != 0; clocks &= clocks - 1) {
    const std::size_t channel = lowest_channel(clocks);
    draw_clock(channel, chunk.clock_outputs[channel / CHANNELS_PER_CLOCK].value_or(1), start);
  }
}

std::uint64_t OciPreview::transitions() const {
  std::uint64_t count = 0;
  for (const TrsWriter& writer : writers_) count += writer.count();
  return count;
}

TrsStores OciPreview::finish() {
  for (TrsWriter& writer : writers_) {
    writer.extend(length(), writer.level());
    writer.publish();
  }
  return stores_;
}

void OciPreview::play_steps(const OciSteps& steps, Levels driven) {
  StepWalker walker(steps);
  for (std::uint64_t visits = 1; visits < ALLOWANCE && !is_full() && !stop_; ++visits) {
    const OciStep* step = walker.next();
    if (step == nullptr) break;
    if (step->kind == OciStepKind::step) hold(*step, driven);
  }
}

void OciPreview::hold(const OciStep& step, Levels driven) {
  time_ = saturating_add(time_, step.ticks(config_));
  const auto until = static_cast<Sample>(std::min<Wide>(end_, Wide{time_} * sample_rate_ / config_.clock_hz));
  // A step that ends in the sample where it began is too short to be seen, though its time counts.
  if (until > position_) draw(position_, step.levels, driven);
  position_ = until;
}

void OciPreview::draw_clock(std::size_t channel, std::uint64_t hz, Sample start) {
  const Sample period = std::max<Sample>(2, saturate_cast<Sample>(sample_rate_ / hz));
  const Sample low_time = period / 2;
  const Levels bit = channel_bit(channel);
  Sample sample = start;
  for (std::uint64_t edges = 0; edges < ALLOWANCE && sample < position_ && !stop_; ++edges) {
    const bool high = edges % 2 == 1;
    draw(sample, high ? bit : 0, bit);
    sample = saturating_add(sample, high ? period - low_time : low_time);
  }
}

void OciPreview::draw(Sample sample, Levels levels, Levels driven) {
  Levels changed = (levels ^ levels_) & driven;
  levels_ ^= changed;
  for (; changed != 0; changed &= changed - 1) {
    const std::size_t channel = lowest_channel(changed);
    const bool level = (levels & channel_bit(channel)) != 0;
    if (sample == 0) {
      writers_[channel].extend(0, level);
    } else {
      writers_[channel].push(sample, level);
    }
  }
}

}  // namespace korvane::oci
