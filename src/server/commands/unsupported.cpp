// The commands that this build cannot carry out. A command's line goes when it gets its handler.
#include "server/commands/handlers.h"

namespace korvane {
namespace {

// The `auto` parameter makes this a template, instantiated for each command type that is passed to
// it. It reads nothing of the command but its id and changes nothing in the session's workspace,
// so a refused command has no effect beyond its reply.
void refuse(Session& session, const auto& command) {
  msg::Error refusal = {.code = "unsupported", .message = "This build of the server cannot carry out this command."};
  // Decided at compile time: for a command type without an `id` member the assignment is dropped,
  // where a plain `if` would not compile. Such a refusal keeps the id that `msg::Error` starts
  // with.
  if constexpr (requires { command.id; }) refusal.id = command.id;
  session.reply(refusal);
}

}  // namespace

// reports.cpp
void handle(Session& session, const cmd::FetchReport& command) { refuse(session, command); }
void handle(Session& session, const cmd::SendReport& command) { refuse(session, command); }

// scripts.cpp
void handle(Session& session, const cmd::SetProxy& command) { refuse(session, command); }
// Refused with an error rather than ignored, so that a client waiting on the command gets an
// answer.
void handle(Session& session, const cmd::SyncScripts& command) { refuse(session, command); }
void handle(Session& session, const cmd::OnlineScripts& command) { refuse(session, command); }
void handle(Session& session, const cmd::ScriptDetails& command) { refuse(session, command); }
void handle(Session& session, const cmd::InstallScripts& command) { refuse(session, command); }
void handle(Session& session, const cmd::DeleteScripts& command) { refuse(session, command); }
void handle(Session& session, const cmd::RenameScript& command) { refuse(session, command); }
void handle(Session& session, const cmd::DuplicateScript& command) { refuse(session, command); }
void handle(Session& session, const cmd::ImportScript& command) { refuse(session, command); }
void handle(Session& session, const cmd::ImportScriptUrl& command) { refuse(session, command); }
void handle(Session& session, const cmd::CreateScript& command) { refuse(session, command); }
void handle(Session& session, const cmd::OpenScriptInEditor& command) { refuse(session, command); }
void handle(Session& session, const cmd::ScriptUsage& command) { refuse(session, command); }
void handle(Session& session, const cmd::SetScriptFileAccess& command) { refuse(session, command); }
void handle(Session& session, const cmd::SetScriptsDir& command) { refuse(session, command); }

}  // namespace korvane
