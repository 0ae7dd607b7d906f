/*
 * Answers the commands that work on the script library: changing its files, opening one in an
 * editor, counting their use in workspaces and choosing the library's folder. Handlers that touch
 * a file pass the server's `scripts_folder` to a library operation and turn its Result into one
 * reply, a name or an error. After an operation that may have changed the folder they wake the
 * scripts thread before they reply, even on failure. Choosing a folder only saves a setting:
 * `scripts_folder` is not changed here.
 */
#include <map>
#include <set>

#include "core/files.h"
#include "core/text.h"
#include "script/library/operations.h"
#include "script/library/script_path.h"
#include "server/commands/handlers.h"
#include "server/commands/script_op.h"
#include "server/library_threads.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

const Path& folder_of(Session& session) { return session.server().scripts_folder; }

/// Answers an operation that may have changed the folder.
void report_change(Session& session, RequestId id, const Result<std::string>& outcome) {
  wake_scripts_thread(session.server());
  session.reply(script_op_message(id, outcome));
}

/// Returns the folder that the next start will use.
Result<std::string> set_scripts_dir(const std::string& folder) {
  if (scripts_dir_pinned()) return fail("KORVANE_SCRIPTS_DIR pins the library folder for this run");
  // An empty path clears the setting. `scripts_dir()` is asked only after that, so that it answers
  // without the old value.
  if (folder.empty()) {
    TRY(save_scripts_dir_setting(std::nullopt));
    return scripts_dir().string();
  }
  // A relative path would depend on the working directory, which may differ at the next start.
  if (!Path(folder).is_absolute()) return fail("the library folder must be an absolute path");
  if (const Result<void> created = create_folder(folder); !created) return fail("{}: {}", folder, created.error());
  const Path probe = Path(folder) / ".korvane-write-test";
  // Creating a file shows that the folder can be written to, which its existence does not. The
  // handle lives only as long as this `if`, so it is gone before the probe is removed.
  if (const auto file = File::create_afresh(probe); !file) return fail("{} is not writable: {}", folder, file.error());
  std::error_code ignored;
  fs::remove(probe, ignored);
  // Saved last, so that a folder that fails a check leaves the earlier setting in place.
  TRY(save_scripts_dir_setting(folder));
  return folder;
}

}  // namespace

void handle(Session& session, const cmd::DeleteScripts& command) {
  msg::ScriptOpResult result{.id = command.id};
  // One failure does not stop the rest: of three names whose second fails, two end up in
  // `affected` and one error text in `failed`.
  for (const std::string& name : command.file_names) {
    if (const Result<void> deleted = delete_script(folder_of(session), name)) {
      result.affected.push_back(name);
    } else {
      result.failed.push_back(deleted.error());
    }
  }
  wake_scripts_thread(session.server());
  session.reply(result);
}

void handle(Session& session, const cmd::RenameScript& command) {
  report_change(session, command.id, rename_script(folder_of(session), command.file_name, command.new_file_name));
}

void handle(Session& session, const cmd::DuplicateScript& command) {
  report_change(session, command.id, duplicate_script(folder_of(session), command.file_name, command.new_file_name));
}

void handle(Session& session, const cmd::ImportScript& command) {
  report_change(session, command.id, import_script(folder_of(session), command.file_name, command.source));
}

void handle(Session& session, const cmd::CreateScript& command) {
  report_change(session, command.id, create_script(folder_of(session), command));
}

void handle(Session& session, const cmd::OpenScriptInEditor& command) {
  // A lambda, because `TRY` returns the error early and the handler itself returns nothing.
  const auto open = [&]() -> Result<std::string> {
    const Path script = TRY(library_script_path(folder_of(session), command.file_name));
    TRY(open_script_in_editor(script, command.editor));
    return command.file_name;
  };
  session.reply(script_op_message(command.id, open()));
}

void handle(Session& session, const cmd::ScriptUsage& command) {
  std::map<std::string, ScriptUsage> usage;
  for (const auto& workspace : session.server().registry.all()) {
    // Afresh for each workspace, so that a name counts once per workspace but at every occurrence
    // as an instance: listed twice in one and once in another, it gets 3 instances and 2
    // workspaces.
    std::set<std::string> seen;
    for (const std::string& name : workspace->script_files_in_use()) {
      usage[name].file_name = name;
      ++usage[name].instances;
      if (seen.insert(name).second) ++usage[name].workspaces;
    }
  }
  msg::ScriptUsage reply{.id = command.id};
  for (const auto& [name, row] : usage) reply.usage.push_back(row);
  session.reply(reply);
}

void handle(Session& session, const cmd::SetScriptFileAccess& command) {
  const Result<void> set = set_script_file_access(folder_of(session), command.file_name, command.enabled);
  // Every workspace is told, whatever the outcome, and by the trimmed name, while the reply
  // repeats the name as it was sent.
  for (const auto& workspace : session.server().registry.all()) {
    workspace->mark_file_access_changed(std::string(trim(command.file_name)));
  }
  report_change(session, command.id, set ? Result<std::string>(command.file_name) : std::unexpected(set.error()));
}

void handle(Session& session, const cmd::SetScriptsDir& command) {
  session.reply(script_op_message(command.id, set_scripts_dir(std::string(trim(command.path)))));
}

}  // namespace korvane
