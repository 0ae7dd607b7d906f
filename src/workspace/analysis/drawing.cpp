// The workspace's operations on its overlay, up to the job that turns the drawing into data.
#include <algorithm>

#include "core/thread_pool.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr const char* OPERATION = "overlay";
constexpr const char* NO_SAMPLES = "this workspace holds no samples to draw over.";
constexpr const char* STILL_CAPTURING = "an acquisition is running: stop it before applying the overlay.";

/// A new store for each of the drawn-over rows of one kind.
NewRows apply_to(const TrsStores& stores, Sample extent, const Overlay& overlay, bool generator, IoProgress& progress) {
  NewRows rows;
  for (const Channel channel : overlay.edited_channels(generator)) {
    // A drawn-over channel may be missing from these stores. It yields no row but still counts as
    // a step, since the total was taken from the overlay.
    if (channel < stores.size()) {
      rows.emplace_back(channel,
                        apply_overlay_row(stores[channel]->snapshot(), overlay.edges(channel, generator), extent));
    }
    progress.step();
  }
  return rows;
}

// Keeps the list ascending and without repeats: {0, 2} and {2} give {0, 2}. `unique` drops only
// equal neighbours, so the sort comes first.
void add_channels(std::vector<Channel>& channels, const std::vector<Channel>& more) {
  channels.insert(channels.end(), more.begin(), more.end());
  std::ranges::sort(channels);
  channels.erase(std::ranges::unique(channels).begin(), channels.end());
}

}  // namespace

Result<void> Workspace::start_overlay() {
  const auto [rows, layout] = generation_channels();
  // Held to the end: a capture that starts meanwhile must find the overlay there, to discard it.
  const auto capture = capture_.lock();
  if (capture->preparing || capture->record.is_running()) {
    return fail("an acquisition is running: stop it before drawing.");
  }
  const Sample capture_samples = capture->record.last_sample();
  if (capture_samples < 1 && layout.samples < 1) return fail(NO_SAMPLES);
  overlay_.replace(Overlay(rows.size(), capture_samples, layout.samples));
  publish_overlay();
  return {};
}

void Workspace::overlay_draw(Channel channel, bool generator, Sample start, Sample end, OverlayLevel level) {
  edit_overlay([&](Overlay& overlay) { return overlay.draw(channel, generator, start, end, level); });
}

void Workspace::overlay_move_edge(Channel channel, bool generator, std::size_t index, Sample sample, bool shift_right) {
  edit_overlay([&](Overlay& overlay) { return overlay.move_edge(channel, generator, index, sample, shift_right); });
}

void Workspace::overlay_undo() { edit_overlay(&Overlay::undo); }

void Workspace::overlay_redo() { edit_overlay(&Overlay::redo); }

void Workspace::discard_overlay() {
  overlay_.replace(std::nullopt);
  publish_overlay();
}

void Workspace::edit_overlay(const std::function<bool(Overlay&)>& edit) {
  const auto overlay = overlay_.lock();
  // The lock is held through the broadcast, so messages leave in the order of the edits. With no
  // overlay, or an edit that returns false, nothing is sent.
  if (*overlay && edit(**overlay)) broadcast(overlay_message(*overlay));
}

void Workspace::publish_overlay() { broadcast(overlay_message(*overlay_.lock())); }

// Claims the job slot, then applies the overlay on a pool thread, which keeps the workspace alive
// through `self`. Success means only that the task started; an error of `apply_overlay` goes to
// `run_io` instead of the caller.
Result<void> Workspace::start_overlay_job() {
  JobSlot::Claim claim;
  while (!(claim = begin_job(Job::overlay))) {
    // Without a reason, the other job has ended this moment.
    if (const auto reason = busy_reason()) return fail("{}", *reason);
  }
  // The claim goes with a task that does not start.
  return blocking_pool().run([self = shared_from_this(), claim = std::move(claim)]() mutable {
    std::ignore = self->run_io(OPERATION, {}, [&] { return self->apply_overlay(); });
    // Given up before the message, so a client that answers it with another job does not meet this
    // claim.
    claim.reset();
    // Sent whatever the outcome, because a refusal during a capture leaves the drawing in place
    // while a finished job has taken it away.
    self->publish_overlay();
  });
}

Result<void> Workspace::apply_overlay() {
  // Comes before the overlay is taken, so that a refusal keeps the drawing.
  if (is_capturing()) return fail(STILL_CAPTURING);
  // From here on edits no longer reach this overlay, which can be read without a lock.
  const std::optional<Overlay> overlay = overlay_.replace(std::nullopt);
  if (!overlay) return fail("no overlay is being drawn.");
  const std::size_t channels = overlay->edited_channels(false).size();
  const std::size_t rows = overlay->edited_channels(true).size();
  // A drawing without edits succeeds, with no log line and no new store.
  if (channels + rows == 0) return {};

  IoProgress progress(*this, OPERATION, channels + rows);
  if (rows > 0) {
    const auto [stores, layout] = generation_channels();
    replace_generation_rows(apply_to(stores, layout.samples, *overlay, true, progress));
    log("signal overlay applied to {} generation row(s)", rows);
  }
  // The generation rows are already replaced, and stay so if the capture part fails.
  return channels > 0 ? apply_overlay_to_capture(*overlay, progress) : Result<void>();
}

Result<void> Workspace::apply_overlay_to_capture(const Overlay& overlay, IoProgress& progress) {
  const std::optional<CaptureHandle> recorded = capture();
  if (!recorded) return fail(NO_SAMPLES);
  const Sample extent = recorded->status->progress;
  CaptureHandle edited = CaptureHandle::finished(recorded->stores, extent, recorded->status->trigger_sample);
  edited.sync_points = recorded->sync_points;
  // `apply_to` returns only channels within the recorded stores, so the index is in range.
  // Channels not drawn over keep sharing their recorded store.
  for (const auto& [channel, store] : apply_to(recorded->stores, extent, overlay, false, progress)) {
    edited.stores[channel] = store;
  }

  const std::vector<Channel> channels = overlay.edited_channels(false);
  bool same_capture = false;
  const bool idle = replace_capture([&](CaptureRecord& record) {
    // The new stores were computed without holding the capture, so another may have taken its
    // place. Comparing the shared status tells whether the record still holds the one that was
    // read.
    same_capture = record.handle && record.handle->status == recorded->status;
    if (!same_capture) return;
    record.handle = edited;
    add_channels(record.edited_channels, channels);
  });
  // Asked first, because `same_capture` is also false if the callback was not run.
  if (!idle) return fail(STILL_CAPTURING);
  if (!same_capture) return fail("the capture was replaced while the overlay was being applied.");

  mark_dirty();
  log("signal overlay applied to {} channel(s)", channels.size());
  publish_capture_config();
  publish_state();
  // `binary_search` needs `channels` in ascending order. Measures on generation rows are left out
  // even if their channel number matches.
  restart_measures([&](const Measure& measure) {
    return !measure.generator && std::ranges::binary_search(channels, measure.channel);
  });
  return {};
}

}  // namespace korvane
