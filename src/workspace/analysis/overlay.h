#pragma once

#include <deque>

#include "protocol/overlay.h"
#include "workspace/analysis/overlay_row.h"

namespace korvane {

/// Levels drawn over a workspace's captured channels and generation rows, with undo and redo. The stores know nothing
/// of it until it is applied. Each edit returns whether it was made.
class Overlay {
 public:
  static constexpr std::size_t UNDO_LIMIT = 256;

  /// Has `channels` rows of each kind, which reach as far as that kind's samples.
  Overlay(std::size_t channels, Sample capture_samples, Sample generation_samples);

  /// Shows `level` from one sample up to the other, and leaves the rest of the row as it was.
  bool draw(Channel channel, bool generator, Sample start, Sample end, OverlayLevel level);
  /// Moves an edge as near to `sample` as its neighbours and the row's end allow. With `shift_right`, the later edges
  /// keep their distance from it.
  bool move_edge(Channel channel, bool generator, std::size_t index, Sample sample, bool shift_right);
  bool undo() { return step(undo_, redo_); }
  bool redo() { return step(redo_, undo_); }

  /// The channels of one kind that have edges, in ascending order.
  std::vector<Channel> edited_channels(bool generator) const;
  const DrawnEdges& edges(Channel channel, bool generator) const { return rows_[row_of(channel, generator)]; }
  msg::Overlay message() const;

 private:
  /// An edit touches one row, so that is all that its undoing needs.
  struct SavedRow {
    std::size_t row;
    DrawnEdges edges;
  };
  using History = std::deque<SavedRow>;

  std::size_t row_of(Channel channel, bool generator) const { return generator ? channels_ + channel : channel; }
  Sample extent(bool generator) const { return generator ? generation_samples_ : capture_samples_; }

  /// Saves the row for `undo`, and returns it to be changed.
  DrawnEdges& push_undo(std::size_t row);
  bool step(History& from, History& to);

  std::size_t channels_;
  Sample capture_samples_;
  Sample generation_samples_;
  std::vector<DrawnEdges> rows_;  ///< Those over the captured channels, then those over the generation rows.
  History undo_;
  History redo_;
};

/// The `overlay` message, also of a workspace that has none.
std::string overlay_message(const std::optional<Overlay>& overlay);

}  // namespace korvane
