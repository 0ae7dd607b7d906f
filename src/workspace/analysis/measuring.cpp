// The workspace's operations on markers and measures, and the runs that compute the measures.
#include <thread>

#include "core/thread_pool.h"
#include "workspace/analysis/timing_stats.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

// One pool for all workspaces, built on first use. `hardware_concurrency` may return 0 when the
// number is unknown, and the pool still gets one thread.
ThreadPool& measure_pool() {
  static ThreadPool pool("measure", std::max(std::thread::hardware_concurrency(), 1U));
  return pool;
}

TrsSnapshotPtr snapshot_of(const TrsStores& stores, Channel channel) {
  return channel < stores.size() ? stores[channel]->snapshot() : nullptr;
}

struct MeasuredSignal {
  TrsSnapshotPtr snapshot;  ///< Null when there is no such channel.
  std::uint64_t sample_rate = 0;
};

MeasuredSignal signal_of(const Workspace& workspace, const MeasureRun& run) {
  const CaptureRecord capture = workspace.capture_record();
  const std::uint64_t capture_rate = capture.sampling.sample_rate;
  if (run.generator) {
    const auto [stores, layout] = workspace.generation_channels();
    // Generation rows may have a rate of their own; without one they are measured at the
    // capture's.
    return {snapshot_of(stores, run.channel), layout.rate_or(capture_rate)};
  }
  return {capture.handle ? snapshot_of(capture.handle->stores, run.channel) : nullptr, capture_rate};
}

}  // namespace

MarkerId Workspace::add_marker(Sample sample) {
  MarkerId marker = 0;
  edit_annotations([&](Annotations& annotations) { marker = annotations.add_marker(sample); });
  return marker;
}

void Workspace::move_marker(MarkerId marker, Sample sample) {
  edit_annotations([&](Annotations& annotations) { annotations.move_marker(marker, sample); });
}

void Workspace::remove_marker(MarkerId marker) {
  edit_annotations([&](Annotations& annotations) { annotations.remove_marker(marker); });
}

MeasureId Workspace::add_measure(const cmd::AddMeasure& request) {
  MeasureId measure = 0;
  edit_annotations([&](Annotations& annotations) { measure = annotations.add_measure(request); });
  return measure;
}

void Workspace::move_measure(const cmd::MoveMeasure& request) {
  edit_annotations([&](Annotations& annotations) { annotations.move_measure(request); });
}

void Workspace::set_measure_kinds(const cmd::SetMeasureKinds& request) {
  edit_annotations([&](Annotations& annotations) { annotations.set_measure_kinds(request); });
}

void Workspace::remove_measure(MeasureId measure) {
  edit_annotations([&](Annotations& annotations) { annotations.remove_measure(measure); });
}

void Workspace::clear_measures() { edit_annotations(&Annotations::clear_measures); }

void Workspace::clear_annotations() { edit_annotations(&Annotations::clear); }

// Applies one edit, sends the whole set and starts the due runs, all under one lock. A run needs
// the same lock to store its results, so they cannot reach clients before the message about the
// edit.
void Workspace::edit_annotations(const std::function<void(Annotations&)>& edit) {
  const auto annotations = annotations_.lock();
  edit(*annotations);
  mark_dirty();
  send_annotations(*annotations);
  start_measurements(*annotations);
}

// Sends nothing and starts no run: the restored measures wait until something restarts them.
void Workspace::restore_annotations(std::vector<Marker> markers, std::vector<Measure> measures,
                                    std::optional<Sample> trigger_sample) {
  const auto annotations = annotations_.lock();
  annotations->restore(std::move(markers), std::move(measures));
  // Replaces the trigger marker that `restore` kept, be it the current or the saved one.
  if (trigger_sample) annotations->set_trigger_marker(*trigger_sample);
}

void Workspace::publish_annotations() { send_annotations(*annotations_.lock()); }

void Workspace::send_annotations(const Annotations& annotations) { broadcast(to_json(annotations.message())); }

// With `expects_trigger`, measures on the trigger stay although its marker goes, and
// `place_trigger_marker` restarts them later. Without it, they are removed.
void Workspace::reset_annotations(bool expects_trigger) {
  const auto annotations = annotations_.lock();
  // Comes first, so that the message shows each measure waiting and late results are refused.
  annotations->invalidate_measures();
  send_annotations(*annotations);
  const bool marker_went = annotations->remove_trigger_marker();
  const bool measures_went = !expects_trigger && annotations->remove_measures_using_marker(TRIGGER_MARKER);
  if (marker_went || measures_went) send_annotations(*annotations);
}

void Workspace::place_trigger_marker(Sample sample) {
  const auto annotations = annotations_.lock();
  // The marker must be there first: a measure without both its markers gets no run.
  annotations->set_trigger_marker(sample);
  annotations->restart_measures([](const Measure& measure) { return measure.uses(TRIGGER_MARKER); });
  send_annotations(*annotations);
  start_measurements(*annotations);
}

void Workspace::drop_trigger_marker() {
  const auto annotations = annotations_.lock();
  const bool marker_went = annotations->remove_trigger_marker();
  // Kept out of the condition below, where `||` would skip this call whenever the marker went.
  const bool measures_went = annotations->remove_measures_using_marker(TRIGGER_MARKER);
  if (marker_went || measures_went) send_annotations(*annotations);
}

void Workspace::recompute_measures() {
  restart_measures([](const Measure&) { return true; });
}

void Workspace::recompute_generator_measures() {
  restart_measures([](const Measure& measure) { return measure.generator; });
}

// Sends no message itself; clients hear of it when a run stores its results.
void Workspace::restart_measures(const MeasureFilter& chosen) {
  const auto annotations = annotations_.lock();
  annotations->restart_measures(chosen);
  start_measurements(*annotations);
}

// The caller holds the lock, and `take_runs` empties the queue, so no run is started twice.
void Workspace::start_measurements(Annotations& annotations) {
  for (const MeasureRun& run : annotations.take_runs()) {
    // A queued run does not keep its workspace alive; if the workspace is gone by its turn, it
    // does nothing.
    const Result<void> started = measure_pool().run([weak = weak_from_this(), run] {
      if (const auto workspace = weak.lock()) workspace->run_measurement(run);
    });
    if (!started) log("timing statistics not computed: {}", started.error());
  }
}

void Workspace::run_measurement(const MeasureRun& run) {
  // Each check takes the lock only for itself, so edits can go on while the statistics are
  // computed.
  const auto still_wanted = [&] { return !closed_ && annotations_.lock()->is_wanted(run); };
  if (!still_wanted()) return;
  const auto [snapshot, sample_rate] = signal_of(*this, run);
  const double period = 1 / static_cast<double>(sample_rate);
  // Gets `still_wanted` too, so a long computation can stop once a newer run replaces it.
  const auto stats = compute_timing_stats(snapshot, run.sample_a, run.sample_b, period, still_wanted);
  if (!stats) return;

  const auto annotations = annotations_.lock();
  // The measure may have changed since the last check, so `finish_run` decides again, now under
  // the lock that also covers the message.
  if (annotations->finish_run(run, *stats)) send_annotations(*annotations);
}

}  // namespace korvane
