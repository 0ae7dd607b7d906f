/*
 * Merges drawn edges with a recording into a new store, one stretch at a time. A stretch runs from
 * one drawn edge to the next: a drawn level takes a single write, while a clear stretch copies the
 * recording. Chunks that lie wholly inside a clear stretch are shared, and only the transitions
 * around them are copied one by one. One cursor serves all the stretches, which come in ascending
 * order.
 */
#include "workspace/analysis/overlay_row.h"

#include <array>

#include "trs/cursor.h"
#include "trs/level_writer.h"

namespace korvane {
namespace {

// In the order of the enumerators, since both conversions use the position as the enum's value.
constexpr std::array<std::string_view, 3> LEVEL_NAMES = {"high", "low", "clear"};

/// Those that begin after `from` and end before `until`.
std::span<const TrsChunk> chunks_between(const TrsSnapshot& snapshot, Sample from, Sample until) {
  const auto first = std::ranges::upper_bound(snapshot.chunks, from, {}, &TrsChunk::base);
  return {first, std::ranges::lower_bound(first, snapshot.chunks.end(), until, {}, &TrsChunk::last)};
}

/// Writes what the row shows from the edge `from` up to the sample `until`.
void write_stretch(LevelWriter& out, TrsCursor& recorded, DrawnEdge from, Sample until) {
  if (from.level != OverlayLevel::clear) return out.set(from.sample, from.level == OverlayLevel::high);
  recorded.seek(from.sample);
  out.set(from.sample, recorded.level());

  const auto copy = [&](Sample sample, bool level) { out.set(sample, level); };
  if (const auto whole = chunks_between(recorded.snapshot(), from.sample, until); !whole.empty()) {
    // Copies the transitions ahead of the first whole chunk; `first` is the ordinal at which a
    // chunk begins.
    recorded.scan(whole.front().first - recorded.ordinal(), copy);
    out.share(whole);
    // Sharing does not move the cursor, so it has to skip the shared transitions before the rest
    // is copied.
    recorded.seek_ordinal(whole.back().first + whole.back().count);
  }
  recorded.scan(recorded.count_before(until), copy);
}

}  // namespace

std::string_view to_string(OverlayLevel level) { return LEVEL_NAMES[static_cast<std::size_t>(level)]; }

std::optional<OverlayLevel> parse_overlay_level(std::string_view name) {
  const auto* found = std::ranges::find(LEVEL_NAMES, name);
  if (found == LEVEL_NAMES.end()) return std::nullopt;
  return static_cast<OverlayLevel>(found - LEVEL_NAMES.begin());
}

TrsStorePtr apply_overlay_row(const TrsSnapshotPtr& recorded, std::span<const DrawnEdge> edges, Sample extent) {
  LevelWriter out;
  TrsCursor cursor(recorded);
  // Starts as clear at sample 0, so the recording shows up to the first drawn edge.
  DrawnEdge from;
  for (const DrawnEdge& edge : edges) {
    // A drawn edge may lie on the extent or beyond it, where the new store has no samples.
    if (edge.sample >= extent) break;
    write_stretch(out, cursor, from, edge.sample);
    from = edge;
  }
  write_stretch(out, cursor, from, extent);
  return out.finish(extent);
}

}  // namespace korvane
