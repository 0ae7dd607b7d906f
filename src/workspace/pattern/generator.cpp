// The pattern generator's settings, and its runs on a device.
#include "script/api/pattern_run.h"
#include "workspace/workspace.h"

namespace korvane {

// The lock lasts for one statement, so marking and logging happen without it. remove_pattern and
// set_pattern_enabled do the same.
void Workspace::attach_pattern_generator(const LoadedScript& script) {
  pattern_.lock()->attach(script);
  mark_dirty();
  log("pattern generator: {} attached", script.name);
}

void Workspace::remove_pattern() {
  // Nothing was attached, so the workspace is not marked dirty.
  if (!pattern_.lock()->remove()) return;
  mark_dirty();
  log("pattern generator: removed");
}

void Workspace::set_pattern_enabled(bool enabled) {
  pattern_.lock()->set_enabled(enabled);
  mark_dirty();
}

void Workspace::set_generate_on_trigger(bool enabled) {
  generate_on_trigger = enabled;
  mark_dirty();
}

std::string Workspace::pattern_generator_message() const {
  const bool paused = device_generating();
  return to_json(pattern_.lock()->message(generate_on_trigger, paused));
}

void Workspace::publish_pattern_generator() {
  // Asked before the slot is locked, so that device_generator_ and pattern_ are not locked
  // together.
  const bool paused = device_generating();
  const auto slot = pattern_.lock();
  broadcast(to_json(slot->message(generate_on_trigger, paused)));
}

// True only at a pause: a generation that runs on without one gives false. The copied pointer
// keeps the control alive during the question.
bool Workspace::device_generating() const {
  const std::shared_ptr<oci::OciControl> control = device_generator_.copy();
  return control && control->paused();
}

oci::GeneratorJob Workspace::pattern_job() {
  std::optional<PatternGenerator> generator = pattern_generator();
  // An empty job tells the caller that there is nothing to run.
  if (!generator || !generator->enabled) return nullptr;
  // The job shares ownership of the workspace and holds its own script and context, so later
  // changes to the generator do not reach it.
  return [self = shared_from_this(), script = std::move(generator->script),
          context = script_context()](oci::OciDevice& device) { self->run_pattern_on(device, script, context); };
}

// Notes and script output are logged before the result is looked at, so a failed run shows them
// too.
void Workspace::run_pattern_on(oci::OciDevice& device, const LoadedScript& script, const ScriptContext& context) {
  // The last run's is let go outside the lock.
  const std::shared_ptr<oci::OciControl> replaced = std::exchange(*device_generator_.lock(), device.control());
  log("pattern generator [{}]: starting", script.name);
  const PatternOutcome outcome = run_pattern_generator(script.for_run(), context, script.gui, device);

  for (const std::string& note : device.take_notes()) log("pattern generator [{}]: {}", script.name, note);
  for (const std::string& line : outcome.logs) log("pattern [{}]: {}", script.name, line);
  if (!outcome.result) return log("pattern generator [{}] failed: {}", script.name, outcome.result.error());
  log("pattern generator [{}]: done, {} chunk(s) generated", script.name, outcome.chunks);
  // The flag is only raised here; a failed run or one without a pause leaves it as it was.
  if (outcome.pausable) {
    // This lock must be gone before publish_pattern_generator takes its own.
    pattern_.lock()->set_pausable(true);
    publish_pattern_generator();
  }
}

// Works after remove_pattern too, as the control belongs to the device's run and not to the slot.
void Workspace::resume_pattern() {
  const std::shared_ptr<oci::OciControl> control = device_generator_.copy();
  if (!control) return log("pattern generator: nothing to resume (no generation running)");
  const Result<void> resumed = control->resume();
  if (!resumed) return log("pattern generator: resume failed ({})", resumed.error());
  log("pattern generator: generation resumed");
}

}  // namespace korvane
