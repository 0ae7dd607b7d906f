// The workspace's operations on its signal builders, and their runs.
#include "core/log.h"
#include "core/panic.h"
#include "core/thread.h"
#include "script/api/builder_run.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

/// Blocks until the script is done or the job is cancelled.
Result<NewRows> build_rows(Workspace& workspace, const BuilderJob& job, const ScriptContext& context) {
  if (context.samples < 1) return fail(NO_GENERATION_EXTENT);
  const BuilderOutput output =
      TRY(run_builder_script(job.script.for_run(), context, job.script.gui, BuilderMode::builder, *job.cancel));
  // Looked at again after the script, so that a run cancelled meanwhile neither logs its lines nor
  // gives rows.
  if (*job.cancel) return fail("cancelled");
  for (const std::string& line : output.logs) workspace.log("[builder {}] {}", job.script.name, line);

  NewRows rows;
  for (std::size_t row = 0; row < output.signals.size(); ++row) {
    // A row keeps the index of its output even when others are absent: signals at 0 and 2 with
    // none at 1 give rows 0 and 2, not 0 and 1.
    if (output.signals[row]) rows.emplace_back(row, output.signals[row]);
  }
  return rows;
}

}  // namespace

// The general script context, fitted to the generation: its rate replaces the context's own where
// the layout has one, and the length is taken as it is. A length below 1 is left for `build_rows`
// to refuse.
ScriptContext Workspace::builder_context() const {
  ScriptContext context = script_context();
  const GenerationLayout layout = generation_layout();
  context.sample_rate = layout.rate_or(context.sample_rate);
  context.samples = layout.samples;
  return context;
}

std::optional<LoadedScript> Workspace::builder_script(InstanceId instance) const {
  const auto generation = generation_.lock();
  const BuilderInstance* builder = generation->builder(instance);
  // The script is copied while the lock is held, since the builder may be replaced or removed
  // right after.
  return builder ? std::optional(builder->script) : std::nullopt;
}

InstanceId Workspace::attach_builder(const LoadedScript& script) {
  // The lock ends with this statement, before `rebuild_builder` takes it again. The caller gets
  // the instance without waiting for its rows.
  const InstanceId instance = generation_.lock()->attach_builder(script);
  mark_dirty();
  log_line("builder attached: {} ({})", script.name, instance);
  rebuild_builder(instance);
  return instance;
}

Result<void> Workspace::replace_builder(InstanceId instance, const LoadedScript& script) {
  // An unknown instance returns here, before the workspace is marked as changed or a run begins.
  if (!generation_.lock()->replace_builder(instance, script)) return fail(BUILDER_NOT_FOUND);
  mark_dirty();
  log_line("builder updated: {} ({})", script.name, instance);
  rebuild_builder(instance);
  return {};
}

void Workspace::remove_builder(InstanceId instance) {
  generation_.lock()->remove_builder(instance);
  mark_dirty();
  publish_generation();
}

void Workspace::rebuild_builder(InstanceId instance) {
  std::optional<BuilderJob> job = generation_.lock()->begin_run(instance);
  // Asked afterwards: either this sees that the workspace is closed, or the closing cancels the job.
  if (!job || closed_) return;
  publish_generation();
  const ScriptContext context = builder_context();
  // The thread holds a share of the workspace, which thus lives until the run is over, and its own
  // copies of the job and context, as those here end with this call.
  const Result<void> started = try_spawn_thread(
      "builder", [self = shared_from_this(), job = *job, context] { self->run_builder(job, context); });
  // The run has already begun in the generation, so a thread that cannot start has to finish it as
  // a failure.
  if (!started) finish_builder(*job, context, fail("{}", started.error()));
}

void Workspace::run_builder(const BuilderJob& job, const ScriptContext& context) {
  // Stands as the outcome if `build_rows` never gets to return one, so that the job is finished in
  // that case too.
  Result<NewRows> rows = fail("the builder's run panicked; see the server output");
  run_guarded([&] { rows = build_rows(*this, job, context); });
  finish_builder(job, context, rows);
}

void Workspace::finish_builder(const BuilderJob& job, const ScriptContext& context, const Result<NewRows>& rows) {
  {
    // Asked under the lock, or this run could overwrite the rows of the one that replaced it.
    const auto generation = generation_.lock();
    // A cancelled job ends silently, so the "cancelled" failure from `build_rows` is not logged as
    // a failed builder.
    if (*job.cancel) return;
    generation->finish_run(job, rows);
  }
  if (!rows) {
    log("builder {} failed: {}", job.script.name, rows.error());
    return publish_generation();
  }
  log("builder {}: {} channel(s) built over {} samples", job.script.name, rows->size(), context.samples);
  announce_generation_rows();
}

}  // namespace korvane
