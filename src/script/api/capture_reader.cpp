#include "script/api/capture_reader.h"

#include <algorithm>

#include "script/api/arguments.h"
#include "trs/cursor.h"
#include "trs/store.h"

namespace korvane {
namespace {

/// A store only grows until it is cleared, and its snapshots share their chunks.
bool continues(const TrsSnapshot& earlier, const TrsSnapshot& later) {
  return earlier.chunks.empty() || (!later.chunks.empty() && later.chunks.front().data == earlier.chunks.front().data);
}

/// The level that the transitions before the cursor leave behind.
bool level_before(TrsCursor& cursor) {
  const std::optional<Transition> previous = cursor.prev();
  if (!previous) return cursor.snapshot().initial_level();
  cursor.next();
  return previous->level;
}

}  // namespace

CaptureReader::CaptureReader(const CaptureHandle& capture) : capture_(capture), channels_(capture.stores.size()) {
  std::ignore = refresh();
}

bool CaptureReader::refresh() {
  if (!live_) return true;
  // In this order: the progress of an ended capture is final, and later snapshots are sure to reach that far.
  live_ = is_running(capture_.status->state);
  samples_ = std::clamp<Sample>(capture_.status->progress, 0, MAX_SCRIPT_INTEGER);
  bool intact = true;
  for (std::size_t index = 0; index < channels_.size(); ++index) {
    ChannelView& view = channels_[index];
    const TrsSnapshotPtr earlier = std::exchange(view.snapshot, capture_.stores[index]->snapshot());
    if (view.was_read && !continues(*earlier, *view.snapshot)) intact = false;
  }
  return intact;
}

Sample CaptureReader::known_until(Channel channel) const {
  return live_ ? std::min(samples_, channels_[channel].snapshot->end_sample) : samples_;
}

CaptureReader::Window CaptureReader::read_edges(Channel channel, Sample first, std::span<double> edges) {
  channels_[channel].was_read = true;
  TrsCursor cursor(channels_[channel].snapshot);
  Sample sample = std::max<Sample>(first, 1);
  cursor.seek(sample);
  Window window = {.level = level_before(cursor), .edges = 0, .until = known_until(channel)};

  bool level = window.level;
  // Two level changes at one sample are no edge.
  const auto take = [&](Sample at, bool new_level) {
    sample = std::max(sample, at);  // A damaged file may go backwards.
    if (sample >= window.until || std::exchange(level, new_level) == new_level) return;
    if (window.edges > 0 && edges[window.edges - 1] == static_cast<double>(sample)) {
      --window.edges;
    } else {
      edges[window.edges++] = static_cast<double>(sample);
    }
  };
  // A transition adds one edge at most, so a scan of as many as there is room for cannot overfill the window.
  while (sample < window.until && window.edges < edges.size()) {
    const std::uint64_t room = edges.size() - window.edges;
    if (cursor.scan(room, take) < room) return window;
  }
  // Full, the window ends at the next edge.
  while (const std::optional<Transition> transition = cursor.next()) {
    sample = std::max(sample, transition->sample);
    if (sample >= window.until) break;
    if (std::exchange(level, transition->level) == transition->level) continue;
    if (window.edges > 0 && edges[window.edges - 1] == static_cast<double>(sample)) {
      --window.edges;
    } else if (window.edges < edges.size()) {
      edges[window.edges++] = static_cast<double>(sample);
    } else {
      window.until = sample;
      break;
    }
  }
  return window;
}

std::optional<Sample> CaptureReader::edge_before(Channel channel, Sample sample) const {
  TrsCursor cursor(channels_[channel].snapshot);
  cursor.seek(sample);
  std::optional<Transition> last = cursor.prev();  // The last one at its sample, which decides the level there.
  while (last && last->sample > 0) {
    std::optional<Transition> earlier = cursor.prev();
    while (earlier && earlier->sample == last->sample) earlier = cursor.prev();
    if (earlier && earlier->level != last->level) return last->sample;
    last = earlier;
  }
  return std::nullopt;
}

}  // namespace korvane
