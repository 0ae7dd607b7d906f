// The generation rows and their signal builders.
#include "server/commands/handlers.h"
#include "server/state.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

// Takes the workspace's `builder_context()`, where decoders and patterns take `script_context()`;
// the rest of the request is built the same way.
LoadRequest builder_request(const Session& session, const std::string& file_name, const std::vector<GuiValue>& values) {
  return {ScriptKind::builder, session.server().scripts_folder, file_name, session.workspace()->builder_context(),
          values};
}

/// These two return the instance's name.
Result<std::string> add_builder(const Session& session, const cmd::AddBuilder& command) {
  // TRY returns a load error at once, so a script that fails never reaches the workspace.
  const LoadedScript script = TRY(load_script_instance(builder_request(session, command.file_name, command.values)));
  session.workspace()->attach_builder(script);
  return script.name;
}

Result<std::string> update_builder(const Session& session, const cmd::UpdateBuilder& command) {
  // The current instance supplies the file name, so an update changes the values but not the
  // script file. An unknown id ends here, before anything is loaded.
  const std::optional<LoadedScript> current = session.workspace()->builder_script(command.instance_id);
  if (!current) return fail(BUILDER_NOT_FOUND);
  const LoadedScript script = TRY(load_script_instance(builder_request(session, current->file_name, command.values)));
  // The old builder is replaced only after the new script has loaded; a refusal at this point is
  // handed on as the error, in place of a name.
  TRY(session.workspace()->replace_builder(command.instance_id, script));
  return script.name;
}

// Makes one reply of either outcome: an error leaves the instance name unset, and a name leaves
// the error unset.
msg::AddBuilderResult result_of(RequestId id, const Result<std::string>& name) {
  if (!name) return {.id = id, .error = name.error()};
  return {.id = id, .instance_name = *name};
}

}  // namespace

void handle(Session& session, const cmd::SetGenerationLayout& command) {
  session.workspace()->set_generation_layout({command.samples, command.sample_rate});
}

void handle(Session& session, const cmd::FillGenerationChannel& command) {
  const Result<void> filled = session.workspace()->fill_generation_channel(command.channel, command.source);
  // Only a failure is answered, and as a general error with the code "generation" instead of a
  // result under a request id.
  if (!filled) session.reply(msg::Error{.code = "generation", .message = filled.error()});
}

void handle(Session& session, const cmd::BuilderGui& command) {
  session.reply(load_script_gui(command.id, builder_request(session, command.file_name, command.values), command.page));
}

// Sends the result and publishes nothing itself, unlike the adding of a decoder.
void handle(Session& session, const cmd::AddBuilder& command) {
  session.reply(result_of(command.id, add_builder(session, command)));
}

void handle(Session& session, const cmd::UpdateBuilder& command) {
  session.reply(result_of(command.id, update_builder(session, command)));
}

void handle(Session& session, const cmd::BuilderConfig& command) {
  const std::optional<LoadedScript> script = session.workspace()->builder_script(command.instance_id);
  // Shows the settings stored with the instance, without another load of the script.
  session.reply(script ? script_config_reply(command.id, script->gui)
                       : script_gui_failure(command.id, BUILDER_NOT_FOUND));
}

// Sends no reply of its own, and neither does rebuilding, so a client cannot tell from these
// handlers whether the id was known.
void handle(Session& session, const cmd::RemoveBuilder& command) {
  session.workspace()->remove_builder(command.instance_id);
}

void handle(Session& session, const cmd::RebuildBuilder& command) {
  session.workspace()->rebuild_builder(command.instance_id);
}

}  // namespace korvane
