// Previews of the pattern generator, whose output takes the capture's place.
#include "core/panic.h"
#include "core/thread.h"
#include "script/api/pattern_run.h"
#include "workspace/workspace.h"

namespace korvane {

// Holds what the thread needs, taken at the start so that later edits do not reach a running
// preview.
struct PatternPreviewJob {
  LoadedScript script;
  ScriptContext context;
  Sample requested_samples;
  std::uint64_t data_gen;  ///< Of the capture that the client agreed to lose.
  PatternSlot::StopFlag stop;
};

namespace {

constexpr const char* CAPTURING = "a capture is running — stop it before previewing";

msg::PatternPreview preview_error(std::string error, std::vector<std::string> logs = {}) {
  return {.status = "error", .error = std::move(error), .logs = std::move(logs)};
}

}  // namespace

void Workspace::preview_pattern() {
  // Taken before the slot is locked; the script and the stop flag are filled in under the lock.
  PatternPreviewJob job{
      .context = script_context(), .requested_samples = sample_settings().requested_samples, .data_gen = *data_gen};
  const bool capturing = is_capturing();

  const auto slot = pattern_.lock();
  const std::optional<PatternGenerator>& generator = slot->generator();
  if (!generator) return broadcast(to_json(preview_error(NO_PATTERN_GENERATOR)));
  if (!generator->enabled) return broadcast(to_json(preview_error("the pattern generator is disabled")));
  if (capturing) return broadcast(to_json(preview_error(CAPTURING)));

  job.script = generator->script;
  job.stop = slot->begin_preview();
  // No flag means that the slot is already taken by a preview, and the request is dropped without
  // an answer.
  if (!job.stop) return;
  // A session may still hold a closed workspace, but nothing would stop this preview later.
  if (closed_) slot->stop_preview();
  // Sent before the thread exists, so no verdict can overtake it.
  broadcast(to_json(msg::PatternPreview{.status = "started"}));
  const Result<void> started = try_spawn_thread("pattern-preview", [self = shared_from_this(), job = std::move(job)] {
    // Stands unless run_preview returns, so that after a panic the client still gets a verdict and
    // the slot is freed.
    msg::PatternPreview verdict = preview_error("the pattern preview panicked; see the server output");
    run_guarded([&] { verdict = self->run_preview(job); });
    self->end_preview(verdict);
  });
  // From here on the thread frees the slot through end_preview; without a thread it has to happen
  // below.
  if (started) return;
  // As `end_preview` does, under the lock that is held here.
  slot->end_preview();
  broadcast(to_json(preview_error(started.error())));
}

msg::PatternPreview Workspace::run_preview(const PatternPreviewJob& job) {
  const LoadedScript& script = job.script;
  auto [outcome, stores, samples] =
      preview_pattern_generator(script.for_run(), job.context, script.gui, job.requested_samples, *job.stop);
  // A refused store becomes the run's own failure and shares the path below.
  if (outcome.result) outcome.result = store_pattern_run(std::move(stores), samples, job.data_gen);
  if (!outcome.result) {
    for (const std::string& line : outcome.logs) log("pattern [{}]: {}", script.name, line);
    log("pattern preview [{}] failed: {}", script.name, outcome.result.error());
    return preview_error(outcome.result.error(), std::move(outcome.logs));
  }

  // The flag is checked under the same lock as the change, so a preview that was stopped in the
  // meantime leaves the slot as it is.
  if (const auto slot = pattern_.lock(); !*job.stop) slot->set_pausable(outcome.pausable);
  log("pattern preview [{}]: {} samples generated at {} S/s", script.name, samples, job.context.sample_rate);
  // On success the script's lines go to the client in the verdict and not to the workspace's log.
  return {.status = "done", .logs = std::move(outcome.logs)};
}

Result<void> Workspace::store_pattern_run(TrsStores stores, Sample end, std::uint64_t replaced_data_gen) {
  if (is_capturing()) return fail(CAPTURING);
  // If data_gen was 7 at the start of the preview and is 8 now, the newer capture stays and the
  // output is dropped.
  if (*data_gen != replaced_data_gen) return fail("the capture changed while the preview was running");

  // Leaves one store per channel: two stores for eight channels gain six that are constantly false
  // up to the end, and surplus ones are cut off.
  stores.resize(channels().size(), TrsStore::constant(false, end));
  const CaptureHandle simulated = CaptureHandle::finished(std::move(stores), end);
  // The new record takes over the sampling of the old one and nothing else.
  const auto install = [&](CaptureRecord& record) { record = {.handle = simulated, .sampling = record.sampling}; };
  // A capture may have begun since the check at the top, so this can still refuse.
  if (!replace_capture(install)) return fail(CAPTURING);

  discard_overlay();
  publish_capture_config();
  publish_state();
  mark_dirty();
  reset_annotations(false);
  // Has to follow the replacement, as the results must come from the new stores.
  recompute_measures();
  return {};
}

void Workspace::end_preview(const msg::PatternPreview& verdict) {
  const bool paused = device_generating();
  // All under the lock: a client that asks again on hearing of this must not find the slot still taken.
  const auto slot = pattern_.lock();
  slot->end_preview();
  broadcast(to_json(verdict));
  // A failed preview has not touched the pausable flag, so there is no generator message to send.
  if (!verdict.error) broadcast(to_json(slot->message(generate_on_trigger, paused)));
}

}  // namespace korvane
