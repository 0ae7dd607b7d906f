// What is drawn over one channel, and what the channel becomes with it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "trs/store.h"

namespace korvane {

/// `clear` lets the recorded signal through.
enum class OverlayLevel : std::uint8_t { high, low, clear };

/// The name that clients know the level by.
std::string_view to_string(OverlayLevel level);
std::optional<OverlayLevel> parse_overlay_level(std::string_view name);

/// From `sample` on, the row shows `level`.
struct DrawnEdge {
  Sample sample = 0;
  OverlayLevel level = OverlayLevel::clear;

  bool operator==(const DrawnEdge&) const = default;
};

/// In strictly ascending order, from sample 0 on. Before the first, the row is clear.
using DrawnEdges = std::vector<DrawnEdge>;

/// A new store of the samples below `extent`, in which the drawn levels take the place of the recorded ones.
/// It shares the chunks that nothing is drawn over, so the work goes by the drawing and hardly by the recording.
TrsStorePtr apply_overlay_row(const TrsSnapshotPtr& recorded, std::span<const DrawnEdge> edges, Sample extent);

}  // namespace korvane
