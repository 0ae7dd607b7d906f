/*
 * Keeps a signal as a sorted map from positions to the levels that hold from there on. Every query
 * looks up the entry at or before a position, which exists from position 0 on because the map
 * starts with one there. Entries may repeat the levels before them, so a search for changes
 * compares levels and does not trust the entries.
 */
#include "simulators/known_signal.h"

#include <algorithm>
#include <random>

namespace korvane {

KnownSignal KnownSignal::random(Channel channels, Sample length, Sample longest_rest, unsigned seed) {
  // No device stores its very first samples.
  constexpr Sample QUIET_START = 64;
  std::mt19937_64 random(seed);
  const auto any_levels = [&] { return random() & ((Levels{1} << channels) - 1); };
  KnownSignal signal;
  signal.set(0, any_levels());
  for (Sample position = QUIET_START; position <= length;) {
    signal.set(position, any_levels());
    // Three rests in four are at most 3 samples long. longest_rest must be at least 1, as it ends
    // up as a divisor.
    const Sample longest = random() % 4 == 0 ? longest_rest : std::min<Sample>(3, longest_rest);
    position += 1 + static_cast<Sample>(random() % longest);
  }
  return signal;
}

KnownSignal& KnownSignal::set_channel(Channel channel, const std::vector<Sample>& edges, bool initial_level) {
  // Adds an entry at each edge with the levels unchanged, so that the loop below has one to flip
  // there. The edges must ascend for its binary search: with edges 5 and 9, positions 5 to 8 count
  // one edge and are flipped, and from 9 on two edges cancel out.
  for (const Sample edge : edges) set(edge, at(edge));
  for (auto& [position, levels] : changes_) {
    const bool flipped = (std::ranges::upper_bound(edges, position) - edges.begin()) % 2 == 1;
    levels = (levels & ~(Levels{1} << channel)) | Levels{initial_level != flipped} << channel;
  }
  return *this;
}

std::optional<Sample> KnownSignal::next_change(Sample position, Levels mask) const {
  const Levels levels = at(position);
  for (auto change = changes_.upper_bound(position); change != changes_.end(); ++change) {
    if (((change->second ^ levels) & mask) != 0) return change->first;
  }
  return std::nullopt;
}

Sample KnownSignal::quiet_after(Sample position, Sample event) const {
  // With a change at 14 and position 10, samples 11 to 13 are quiet, which gives 3.
  const Sample change = next_change(position).value_or(std::numeric_limits<Sample>::max());
  return (event > position ? std::min(event, change) : change) - position - 1;
}

std::vector<Sample> KnownSignal::edges(Channel channel, Sample first, Sample last) const {
  const Levels mask = Levels{1} << channel;
  std::vector<Sample> edges;
  for (auto edge = next_change(first, mask); edge && *edge <= last; edge = next_change(*edge, mask)) {
    edges.push_back(*edge - first);
  }
  return edges;
}

KnownSignal KnownSignal::clocked_by(Channel clock, bool on_rising, bool on_falling) const {
  KnownSignal states;
  Sample count = 0;
  for (const Sample edge : edges(clock, 0, changes_.rbegin()->first)) {
    if (at(edge, clock) ? on_rising : on_falling) states.set(++count, at(edge));
  }
  // Gives position 0 the levels of the first sample, so that no change appears at 1.
  states.set(0, states.at(1));
  states.end = count;
  return states;
}

}  // namespace korvane
