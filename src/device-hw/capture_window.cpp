/*
 * Keeps a bounded history of level changes until a trigger, then replays it into the writers and
 * continues from there. `remember` trims the history as the stream advances. `open` fixes the
 * window in stream positions, after which `add` writes instead of remembering, and `settle`
 * extends the writers to a given position.
 */
#include "device-hw/capture_window.h"

#include <algorithm>

#include "core/saturate.h"
#include "trs/writer.h"

namespace korvane {

// A NaN fails the comparison and so gives 0, as a negative position does.
float pretrigger_share(float position) { return position > 0 ? std::min(position, 0.9F) : 0; }

WindowSize WindowSize::of(Sample samples, float position, bool has_trigger) {
  const double share = has_trigger ? pretrigger_share(position) : 0;
  const auto pre = saturate_cast<Sample>(share * static_cast<double>(samples));
  // Subtracting gives `post` whatever the cast cut off, so the two parts add up to `samples`.
  return {pre, samples - pre};
}

CaptureWindow::CaptureWindow(std::span<TrsWriter> writers, WindowSize size, std::size_t history_capacity)
    : writers_(writers),
      channel_mask_((LevelWord{1} << writers.size()) - 1),
      size_(size),
      history_capacity_(history_capacity) {}

Sample CaptureWindow::available_before(Sample position) const { return std::min(size_.pre, position - known_from_); }

void CaptureWindow::open(Sample position, LevelWord levels, Sample kept) {
  // This must come before the replay: it is what makes `add` write the changes instead of
  // remembering them again.
  offset_ = position - kept;
  limit_ = saturating_add(kept, size_.post);
  forget_up_to(*offset_);
  // Forgetting the changes up to sample 0 has left that sample's levels in `start_levels_`.
  levels_ = levels_ == NO_SAMPLE_YET ? levels : start_levels_;
  for (const Change& earlier : std::exchange(history_, {})) add(earlier.position, earlier.levels);
  add(position, levels);
}

std::optional<Sample> CaptureWindow::settle(Sample position, bool publish) {
  if (!is_open()) return std::nullopt;
  const Sample settled = std::clamp<Sample>(position - *offset_, 0, limit_);
  for (std::size_t channel = 0; channel < writers_.size(); ++channel) {
    writers_[channel].extend(settled, (levels_ >> channel & 1) != 0);
    if (publish) writers_[channel].publish();
  }
  return settled;
}

std::optional<Sample> CaptureWindow::sample_at(Sample position) const {
  if (!is_open() || position < *offset_ || position - *offset_ > limit_) return std::nullopt;
  return position - *offset_;
}

inline void CaptureWindow::forget_up_to(Sample position) {
  while (!history_.empty() && history_.front().position <= position) forget_oldest();
}

void CaptureWindow::remember(Sample position, LevelWord levels) {
  if (std::exchange(levels_, levels) == NO_SAMPLE_YET) {
    start_levels_ = levels;
    return;
  }
  history_.push_back({position, levels});
  // Positions never decrease, so no later trigger can want anything older.
  forget_up_to(position - size_.pre);
  if (history_.size() > history_capacity_) forget_oldest();
}

void CaptureWindow::forget_oldest() {
  // The dropped change becomes the known start, so `history_` must not be empty here.
  known_from_ = history_.front().position;
  start_levels_ = history_.front().levels;
  history_.pop_front();
}

}  // namespace korvane
