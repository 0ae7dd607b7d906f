/*
 * Edits rows of drawn edges and keeps the history of those edits. `draw` and `move_edge` first
 * refuse what they cannot do, then save the row with `push_undo`, and only then change it, so a
 * refused edit leaves both the row and the history alone. Undo and redo are one operation, `step`,
 * with the two histories swapped. Edges stay strictly ascending and within 0 to the row's extent,
 * the extent included, and the edits rely on that.
 */
#include "workspace/analysis/overlay.h"

#include <algorithm>
#include <utility>

namespace korvane {
namespace {

// The level in force just before `edge`, which may be the end iterator.
OverlayLevel level_before(const DrawnEdges& edges, DrawnEdges::const_iterator edge) {
  return edge == edges.begin() ? OverlayLevel::clear : std::prev(edge)->level;
}

}  // namespace

Overlay::Overlay(std::size_t channels, Sample capture_samples, Sample generation_samples)
    : channels_(channels),
      capture_samples_(std::max<Sample>(capture_samples, 0)),
      generation_samples_(std::max<Sample>(generation_samples, 0)),
      rows_(2 * channels) {}

bool Overlay::draw(Channel channel, bool generator, Sample start, Sample end, OverlayLevel level) {
  const Sample from = std::max<Sample>(std::min(start, end), 0);
  const Sample until = std::min(std::max(start, end), extent(generator));
  // Catches an empty stroke too, such as one wholly outside the row or any stroke on a row of
  // extent 0.
  if (channel >= channels_ || from >= until) return false;

  // From here on the edit counts as made and can be undone, even if the row ends up the same.
  DrawnEdges& edges = push_undo(row_of(channel, generator));
  const auto first = std::ranges::lower_bound(edges, from, {}, &DrawnEdge::sample);
  const auto last = std::ranges::upper_bound(edges, until, {}, &DrawnEdge::sample);
  // Both levels must be read before the erasure. `after` takes in an edge lying on `until` itself,
  // so the row goes on from there as it did.
  const OverlayLevel before = level_before(edges, first);
  const OverlayLevel after = level_before(edges, last);

  // Edges are put in only where the level changes, so touching strokes merge: high over 20 to 30,
  // in a row with high at 10 and clear at 20, leaves high at 10 and clear at 30. The later edge
  // goes in first, so that `gap` then points at it and the earlier one lands before it.
  auto gap = edges.erase(first, last);
  if (after != level) gap = edges.insert(gap, {until, after});
  if (before != level) edges.insert(gap, {from, level});
  return true;
}

bool Overlay::move_edge(Channel channel, bool generator, std::size_t index, Sample sample, bool shift_right) {
  if (channel >= channels_ || index >= edges(channel, generator).size()) return false;

  DrawnEdges& edges = push_undo(row_of(channel, generator));
  const std::size_t last_moved = shift_right ? edges.size() - 1 : index;
  // An edge stops one sample short of a neighbour but may lie on the extent. With edges at 10, 20
  // and 30 and an extent of 60, the first can go to 19 alone, or to 60 - 20 = 40 when the others
  // shift with it.
  const Sample lowest = index > 0 ? edges[index - 1].sample + 1 : 0;
  const Sample barrier = last_moved + 1 < edges.size() ? edges[last_moved + 1].sample - 1 : extent(generator);
  const Sample highest = barrier - (edges[last_moved].sample - edges[index].sample);

  // Clamping comes before the subtraction, so even the most extreme `sample` cannot overflow it.
  const Sample distance = std::clamp(sample, lowest, highest) - edges[index].sample;
  for (std::size_t moved = index; moved <= last_moved; ++moved) edges[moved].sample += distance;
  return true;
}

std::vector<Channel> Overlay::edited_channels(bool generator) const {
  std::vector<Channel> edited;
  for (std::size_t channel = 0; channel < channels_; ++channel) {
    if (!edges(channel, generator).empty()) edited.push_back(channel);
  }
  return edited;
}

msg::Overlay Overlay::message() const {
  msg::Overlay message{.active = true, .can_undo = !undo_.empty(), .can_redo = !redo_.empty()};
  for (const bool generator : {false, true}) {
    for (const Channel channel : edited_channels(generator)) {
      OverlayChannel entry{.channel = channel, .generator = generator};
      for (const auto& [sample, level] : edges(channel, generator)) {
        entry.edges.push_back({sample, std::string(to_string(level))});
      }
      message.channels.push_back(std::move(entry));
    }
  }
  return message;
}

DrawnEdges& Overlay::push_undo(std::size_t row) {
  redo_.clear();
  // Drops the oldest step. `step` needs no such check, since it only moves entries between the
  // histories, and together they never exceed the limit.
  if (undo_.size() == UNDO_LIMIT) undo_.pop_front();
  undo_.push_back({row, rows_[row]});
  return rows_[row];
}

bool Overlay::step(History& from, History& to) {
  if (from.empty()) return false;
  // These are references into the last entry, so it may be popped only after its edges have been
  // moved out.
  auto& [row, edges] = from.back();
  to.push_back({row, std::exchange(rows_[row], std::move(edges))});
  from.pop_back();
  return true;
}

std::string overlay_message(const std::optional<Overlay>& overlay) {
  return to_json(overlay ? overlay->message() : msg::Overlay{});
}

}  // namespace korvane
