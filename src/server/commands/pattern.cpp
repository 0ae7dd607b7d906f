// A workspace's pattern generator.
#include "server/commands/handlers.h"
#include "server/state.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

// Used for previewing, adding and updating, so all three load from the same folder and with the
// same context. The session must have a workspace.
LoadRequest pattern_request(const Session& session, const std::string& file_name, const std::vector<GuiValue>& values) {
  return {ScriptKind::pattern, session.server().scripts_folder, file_name, session.workspace()->script_context(),
          values};
}

// Serves both adding and updating. A workspace has at most one generator, so no instance id is
// needed to say which one is meant.
void load_pattern(Session& session, RequestId id, const LoadRequest& request) {
  const Result<LoadedScript> script = load_script_instance(request);
  // Returning before the attaching keeps the present generator in place when the new script fails
  // to load, and publishes nothing.
  if (!script) {
    session.reply(msg::AddPatternResult{.id = id, .error = script.error()});
    return;
  }
  session.workspace()->attach_pattern_generator(*script);
  session.reply(msg::AddPatternResult{.id = id, .instance_name = script->name});
  // Comes after the attaching, so that the new generator is what gets published.
  session.workspace()->publish_pattern_generator();
}

}  // namespace

void handle(Session& session, const cmd::PatternGui& command) {
  session.reply(load_script_gui(command.id, pattern_request(session, command.file_name, command.values), command.page));
}

void handle(Session& session, const cmd::AddPattern& command) {
  load_pattern(session, command.id, pattern_request(session, command.file_name, command.values));
}

void handle(Session& session, const cmd::UpdatePattern& command) {
  // A local copy that lasts until the handler ends, so its script's file name stays valid while
  // `load_pattern` puts a new generator into the workspace.
  const std::optional<PatternGenerator> generator = session.workspace()->pattern_generator();
  if (!generator) {
    session.reply(msg::AddPatternResult{.id = command.id, .error = NO_PATTERN_GENERATOR});
    return;
  }
  load_pattern(session, command.id, pattern_request(session, generator->script.file_name, command.values));
}

void handle(Session& session, const cmd::PatternConfig& command) {
  const std::optional<PatternGenerator> generator = session.workspace()->pattern_generator();
  // Reads the settings stored with the generator and does not load the script again.
  session.reply(generator ? script_config_reply(command.id, generator->script.gui)
                          : script_gui_failure(command.id, NO_PATTERN_GENERATOR));
}

void handle(Session& session, const cmd::RemovePattern&) {
  session.workspace()->remove_pattern();
  // Published even if there was no generator to remove, so clients end up with the same state
  // either way.
  session.workspace()->publish_pattern_generator();
}

void handle(Session& session, const cmd::SetPatternEnabled& command) {
  session.workspace()->set_pattern_enabled(command.enabled);
  // Must follow the change; published earlier, the clients would be told the old setting.
  session.workspace()->publish_pattern_generator();
}

void handle(Session& session, const cmd::SetGenerateOnTrigger& command) {
  session.workspace()->set_generate_on_trigger(command.enabled);
  session.workspace()->publish_pattern_generator();
}

// Previewing and resuming only pass the command on: no reply and no publishing happens here.
void handle(Session& session, const cmd::PreviewPattern&) { session.workspace()->preview_pattern(); }

void handle(Session& session, const cmd::ResumePattern&) { session.workspace()->resume_pattern(); }

}  // namespace korvane
