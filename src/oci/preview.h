#pragma once

#include <atomic>

#include "core/sample.h"
#include "oci/chunk.h"
#include "trs/store.h"

namespace korvane::oci {

/// Plays chunks one after the other into transition stores, as a capture of the generator's outputs would show them.
/// Pauses take no time, and a channel that floats keeps its level, which is low at first.
class OciPreview {
 public:
  /// A chunk is cut short after this many steps, and a clock after as many edges in one chunk.
  static constexpr std::uint64_t ALLOWANCE = 8'000'000;

  /// Nothing is drawn from sample `end` on, nor once `stop` has risen.
  OciPreview(const OciConfig& config, std::uint64_t sample_rate, Sample end, const std::atomic<bool>& stop);

  void simulate(const OciChunk& chunk);

  /// The samples played so far, but at least 1.
  Sample length() const { return std::max<Sample>(1, position_); }
  bool is_full() const { return position_ == end_; }
  std::uint64_t transitions() const;

  /// Publishes the stores, one per channel.
  TrsStores finish();

 private:
  void play_steps(const OciSteps& steps, Levels driven);
  void hold(const OciStep& step, Levels driven);
  void draw_clock(std::size_t channel, std::uint64_t hz, Sample start);
  void draw(Sample sample, Levels levels, Levels driven);

  const OciConfig config_;
  const std::uint64_t sample_rate_;
  const Sample end_;
  const std::atomic<bool>& stop_;

  const TrsStores stores_;
  std::vector<TrsWriter> writers_;
  Levels levels_ = 0;  ///< As drawn last.
  Ticks time_ = 0;
  Sample position_ = 0;  ///< `time_` in samples, rounded down.
};

}  // namespace korvane::oci
