// A workspace's decoder instances.
#include "script/loading.h"
#include "server/commands/handlers.h"
#include "server/state.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

// Shared by the update and the config handler, for an instance id that the workspace does not
// know.
constexpr const char* NOT_FOUND = "decoder instance not found";

// Previewing, adding and updating all build their request here, so the three look in the same
// scripts folder and run with the same workspace context. The session must have a workspace.
LoadRequest decoder_request(const Session& session, const std::string& file_name, const std::vector<GuiValue>& values) {
  return {ScriptKind::decoder, session.server().scripts_folder, file_name, session.workspace()->script_context(),
          values};
}

/// Loads the script, has `install` put it into the workspace, and tells the clients.
void load_decoder(Session& session, const auto& command, const std::string& file_name, auto install) {
  // The script is loaded in full before `install` is called, so one that fails to load leaves the
  // workspace's decoders as they were.
  const Result<LoadedScript> script = load_script_instance(decoder_request(session, file_name, command.values));
  if (!script) {
    session.reply(msg::AddDecoderResult{.id = command.id, .error = script.error()});
    return;
  }
  // Installing can be refused even after a good load; the answer then carries the same request id,
  // and nothing is published.
  if (const Result<void> installed = install(*script); !installed) {
    session.reply(msg::AddDecoderResult{.id = command.id, .error = installed.error()});
    return;
  }
  session.reply(msg::AddDecoderResult{.id = command.id, .instance_name = script->name});
  session.workspace()->publish_decoders();
}

}  // namespace

// Answers with the settings for the given values; no instance is attached, so nothing needs
// publishing.
void handle(Session& session, const cmd::ScriptGui& command) {
  session.reply(load_script_gui(command.id, decoder_request(session, command.file_name, command.values), command.page));
}

void handle(Session& session, const cmd::AddDecoder& command) {
  // TRY hands an error on and drops whatever attaching yields on success. The return type has to
  // be written out because `return {}` gives the compiler nothing to deduce it from.
  load_decoder(session, command, command.file_name, [&](const LoadedScript& script) -> Result<void> {
    TRY(session.workspace()->attach_decoder(script));
    return {};
  });
}

void handle(Session& session, const cmd::UpdateDecoder& command) {
  const auto current = session.workspace()->decoder_script(command.instance_id);
  if (!current) {
    session.reply(msg::AddDecoderResult{.id = command.id, .error = NOT_FOUND});
    return;
  }
  // The script file stays that of the current instance and only the values are new, so an update
  // cannot switch an instance to another script.
  load_decoder(session, command, current->file_name, [&](const LoadedScript& script) {
    return session.workspace()->replace_decoder(command.instance_id, script);
  });
}

void handle(Session& session, const cmd::DecoderConfig& command) {
  const auto script = session.workspace()->decoder_script(command.instance_id);
  // Answered from the settings kept with the instance, without loading the script again.
  session.reply(script ? script_config_reply(command.id, script->gui) : script_gui_failure(command.id, NOT_FOUND));
}

void handle(Session& session, const cmd::RemoveDecoder& command) {
  session.workspace()->remove_decoder(command.instance_id);
  // Published whether or not the id named an instance, so a client with an outdated list gets the
  // current one.
  session.workspace()->publish_decoders();
}

void handle(Session& session, const cmd::RelaunchDecoder& command) {
  session.workspace()->relaunch_decoder(command.instance_id);
}

void handle(Session& session, const cmd::StopDecoder& command) {
  session.workspace()->stop_decoder(command.instance_id);
}

}  // namespace korvane
