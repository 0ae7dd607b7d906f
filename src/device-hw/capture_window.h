#pragma once

#include <bit>
#include <deque>
#include <optional>
#include <span>

#include "core/sample.h"
#include "trs/writer.h"

namespace korvane {

/// One sample of up to 31 channels: bit n is the level of channel n.
using LevelWord = std::uint32_t;

/// The share of a capture that may precede its trigger, for a requested `position`: 0 to 0.9.
float pretrigger_share(float position);

/// How many samples a capture wants before its trigger, and from it on.
struct WindowSize {
  Sample pre = 0;
  Sample post = 0;

  /// Without a trigger nothing comes before it.
  static WindowSize of(Sample samples, float position, bool has_trigger);
};

/// Cuts a capture out of a device's endless stream. Until the trigger it remembers the latest level changes; from
/// then on it writes the changes to the channels' writers. Positions are the stream's, and never decrease. It belongs
/// to the thread that parses.
class CaptureWindow {
 public:
  /// Writer n is for bit n. `history_capacity` is the most level changes remembered.
  CaptureWindow(std::span<TrsWriter> writers, WindowSize size, std::size_t history_capacity = 8'000'000);

  /// Takes one sample. Those that equal the one before may be left out.
  void add(Sample position, LevelWord levels) {
    if (levels == levels_) return;
    if (is_open()) {
      write(position - *offset_, levels);
    } else {
      remember(position, levels);
    }
  }

  /// How many samples before a trigger at `position` are both wanted and known.
  Sample available_before(Sample position) const;

  /// Begins the capture `kept` samples before the trigger, and writes the history and the trigger's own sample. Where
  /// the stream does not reach back so far, its earliest levels stand in. The writers must be empty.
  void open(Sample position, LevelWord levels, Sample kept);

  /// Brings the writers up to the stream's `position`, publishes them if asked to, and returns the capture's length
  /// so far. Before `open` it does nothing and returns none.
  std::optional<Sample> settle(Sample position, bool publish);

  bool is_open() const { return offset_.has_value(); }
  /// Whether a stream that has got to `position` has filled the window.
  bool is_full(Sample position) const { return is_open() && position - *offset_ >= limit_; }
  /// The capture's sample at a position of the stream; none outside the window, and before `open`.
  std::optional<Sample> sample_at(Sample position) const;

  WindowSize size() const { return size_; }

 private:
  struct Change {
    Sample position;
    LevelWord levels;
  };

  static constexpr LevelWord NO_SAMPLE_YET = ~LevelWord{0};

  /// Pushes the channels that change at the capture's `sample`, unless it lies beyond the window.
  void write(Sample sample, LevelWord levels) {
    if (sample > limit_) return;
    for (LevelWord changed = (levels ^ levels_) & channel_mask_; changed != 0; changed &= changed - 1) {
      const int channel = std::countr_zero(changed);
      writers_[channel].push(sample, (levels >> channel & 1) != 0);
    }
    levels_ = levels;
  }

  void remember(Sample position, LevelWord levels);
  void forget_oldest();
  void forget_up_to(Sample position);

  std::span<TrsWriter> writers_;
  LevelWord channel_mask_;
  WindowSize size_;
  std::size_t history_capacity_;

  LevelWord levels_ = NO_SAMPLE_YET;  ///< The last ones remembered or written.
  std::deque<Change> history_;
  LevelWord start_levels_ = 0;  ///< The levels before the oldest change remembered.
  Sample known_from_ = 0;       ///< What came before this position is forgotten.

  std::optional<Sample> offset_;  ///< The position of the capture's sample 0.
  Sample limit_ = 0;              ///< The capture's last sample.
};

}  // namespace korvane
