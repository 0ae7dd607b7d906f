#pragma once

#include <map>
#include <optional>
#include <vector>

#include "core/sample.h"

namespace korvane {

/// What a simulated device finds at its inputs. Positions count its samples, the first of which is at 1. After its
/// last change the signal stays as it is.
class KnownSignal {
 public:
  /// Bit n is the level of channel n.
  using Levels = std::uint64_t;

  /// The channel that stands for the external trigger input.
  static constexpr Channel TRIG_IN = 63;

  /// Any of the channels change together, up to `length`: in bursts, and after rests of up to `longest_rest` samples.
  static KnownSignal random(Channel channels, Sample length, Sample longest_rest, unsigned seed = 1);

  /// Replaces one channel: it starts at `initial_level`, and changes at each of `edges`.
  KnownSignal& set_channel(Channel channel, const std::vector<Sample>& edges, bool initial_level = false);
  /// From `position` on, until the next change, the levels are these.
  void set(Sample position, Levels levels) { changes_[position] = levels; }

  Levels at(Sample position) const { return std::prev(changes_.upper_bound(position))->second; }
  bool at(Sample position, Channel channel) const { return (at(position) >> channel & 1) != 0; }

  /// The first position after this one at which one of the channels in `mask` changes.
  std::optional<Sample> next_change(Sample position, Levels mask = ~Levels{0}) const;

  /// How many samples after `position` pass before the next change, or before `event` if that is still to come.
  Sample quiet_after(Sample position, Sample event) const;

  /// The positions after `first` and up to `last` at which the channel changes, counted from `first`.
  std::vector<Sample> edges(Channel channel, Sample first, Sample last) const;

  /// The samples that are taken at the given edges of a clock channel. That signal has an `end`.
  KnownSignal clocked_by(Channel clock, bool on_rising, bool on_falling) const;

  /// The last sample that there is; none when there is no last one.
  std::optional<Sample> end;

 private:
  std::map<Sample, Levels> changes_{{0, 0}};
};

}  // namespace korvane
