// The script library and the online catalogue.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// What a script can do.
struct ScriptCaps {
  bool decode = false;
  bool trigger = false;
  bool builder = false;
  bool builder_object = false;  ///< Other signal builders can load it.
  bool demo = false;
  bool pattern = false;

  bool operator==(const ScriptCaps&) const = default;
};
KORVANE_RECORD(ScriptCaps, decode, trigger, builder, builder_object, demo, pattern);

/// One script of the library.
struct LibraryScript {
  std::string file_name;
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string help_url;
  ScriptCaps capabilities;
  std::string origin_url;    ///< Where it was installed from, else empty.
  bool modified = false;     ///< It has changed since it was installed.
  bool file_access = false;  ///< It may open files by their paths.

  bool operator==(const LibraryScript&) const = default;
};
KORVANE_RECORD(LibraryScript, file_name, name, version, author, description, help_url, capabilities, origin_url,
               modified, file_access);

/// One entry of the online catalogue.
struct OnlineScript {
  std::string name;
  std::string version;
  std::string author;
  std::string url;  ///< Without a user or password that the catalogue gives it, which stay with the server.
  std::string description;
  std::string help_url;  ///< Without a user or password, as `url`.
  std::string release_notes;

  bool operator==(const OnlineScript&) const = default;
};
KORVANE_RECORD(OnlineScript, name, version, author, url, description, help_url, release_notes);

/// What a script's text says about itself.
struct ScriptDetails {
  std::string file_name;
  std::string path;  ///< Empty for a script that is not in the library.
  std::string url;   ///< As the command gave it, less any user and password.
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string help_url;
  std::string release_notes;
  ScriptCaps capabilities;
};
KORVANE_RECORD(ScriptDetails, file_name, path, url, name, version, author, description, help_url, release_notes,
               capabilities);

/// How much a script is in use.
struct ScriptUsage {
  std::string file_name;
  std::uint32_t instances = 0;
  std::uint32_t workspaces = 0;
};
KORVANE_RECORD(ScriptUsage, file_name, instances, workspaces);

namespace cmd {

/// Brings the library up to date with the catalogue. Every session gets `script_sync`.
struct SyncScripts {};
KORVANE_RECORD(SyncScripts);

/// Asks for the catalogue. Answered with `online_scripts`.
struct OnlineScripts {
  RequestId id = 0;
  bool refresh = false;  ///< Fetches it even when the server has it, or waits for the fetch under way.
};
KORVANE_RECORD(OnlineScripts, id, refresh);

/// Asks about a script of the library, or else one at an address. Answered with `script_details`.
struct ScriptDetails {
  RequestId id = 0;
  std::optional<std::string> file_name;
  std::optional<std::string> url;
};
KORVANE_RECORD(ScriptDetails, id, file_name, url);

/// Installs scripts of the catalogue, downloading up to 16 at once from one site, each within 30 s. Answered with
/// `script_op_result` once all are done; the client's other commands are answered meanwhile. One that would have more
/// than 10,000 scripts of the client waiting at once, or 50,000 of all clients, is answered at once with its `error`.
/// An address that the catalogue does not list is installed all the same, from that address, as `import_script_url`
/// would.
struct InstallScripts {
  RequestId id = 0;
  std::vector<std::string> urls;    ///< An entry's, as `online_scripts` shows it, installs with its credentials.
  bool overwrite_modified = false;  ///< Also replaces scripts that were changed locally.
};
KORVANE_RECORD(InstallScripts, id, urls, overwrite_modified);

/// Answered with `script_op_result`.
struct DeleteScripts {
  RequestId id = 0;
  std::vector<std::string> file_names;
};
KORVANE_RECORD(DeleteScripts, id, file_names);

/// Answered with `script_op_result`.
struct RenameScript {
  RequestId id = 0;
  std::string file_name;
  std::string new_file_name;
};
KORVANE_RECORD(RenameScript, id, file_name, new_file_name);

/// Answered with `script_op_result`.
struct DuplicateScript {
  RequestId id = 0;
  std::string file_name;
  std::string new_file_name;
};
KORVANE_RECORD(DuplicateScript, id, file_name, new_file_name);

/// Stores a text in the library. Answered with `script_op_result`.
struct ImportScript {
  RequestId id = 0;
  std::string file_name;  ///< A free name is chosen when it is taken.
  std::string source;
};
KORVANE_RECORD(ImportScript, id, file_name, source);

/// Downloads a script into the library, within 30 s. Answered with `script_op_result` once it is done; the client's
/// other commands are answered meanwhile. Refused at once as `install_scripts` is, beyond the same bounds.
struct ImportScriptUrl {
  RequestId id = 0;
  std::string url;
};
KORVANE_RECORD(ImportScriptUrl, id, url);

/// Writes a new script from the template. Answered with `script_op_result`.
struct CreateScript {
  RequestId id = 0;
  std::string file_name;
  std::string name;
  std::string author;
  std::string author_url;
  std::string description;
  ScriptCaps capabilities;  ///< The entry functions that it gets.
};
KORVANE_RECORD(CreateScript, id, file_name, name, author, author_url, description, capabilities);

/// Answered with `script_op_result`.
struct OpenScriptInEditor {
  RequestId id = 0;
  std::string file_name;
  std::optional<std::string> editor;  ///< A program's name or path, without arguments; else the server's choice.
};
KORVANE_RECORD(OpenScriptInEditor, id, file_name, editor);

/// Asks where scripts are in use. Answered with `script_usage`.
struct ScriptUsage {
  RequestId id = 0;
};
KORVANE_RECORD(ScriptUsage, id);

/// Lets a script open files by their paths, or no longer. Answered with `script_op_result`.
struct SetScriptFileAccess {
  RequestId id = 0;
  std::string file_name;
  bool enabled = false;
};
KORVANE_RECORD(SetScriptFileAccess, id, file_name, enabled);

/// Chooses the library's folder, from the server's next start on. Answered with `script_op_result`.
struct SetScriptsDir {
  RequestId id = 0;
  std::string path;  ///< Absolute; blank for the default folder.
};
KORVANE_RECORD(SetScriptsDir, id, path);

}  // namespace cmd

namespace msg {

/// The library. Part of the greeting, and sent to every session after a change.
struct Scripts {
  std::vector<LibraryScript> scripts;  ///< By file name.
  std::string library_dir;
  bool library_dir_pinned = false;         ///< The environment fixes the folder for this run.
  std::optional<std::string> vscode_path;  ///< The editor that was found at start.
};
KORVANE_MESSAGE(Scripts, scripts, library_dir, library_dir_pinned, vscode_path);

/// Tells every session how bringing the library up to date goes.
struct ScriptSync {
  std::string status;  ///< "started", then "offline" or "done".
  std::uint32_t downloaded = 0;
  std::uint32_t updated = 0;
  std::uint32_t skipped = 0;  ///< Left alone because they were changed locally.
  std::uint32_t failed = 0;
  std::optional<std::string> error;  ///< Why it is offline; once done, why scripts failed, if all for one reason.
};
KORVANE_MESSAGE(ScriptSync, status, downloaded, updated, skipped, failed, error);

/// Tells every session that a script tried to open a file without being allowed to.
struct ScriptFileAccessRequest {
  std::string file_name;  ///< Of the script.
  std::string path;
};
KORVANE_MESSAGE(ScriptFileAccessRequest, file_name, path);

/// Answers `online_scripts`. A list that was fetched goes to every session, with the id 0 when none asked for it.
struct OnlineScripts {
  RequestId id = 0;
  std::vector<OnlineScript> scripts;
  std::optional<std::string> error;
};
KORVANE_MESSAGE(OnlineScripts, id, scripts, error);

/// Answers `script_details`.
struct ScriptDetails {
  RequestId id = 0;
  std::optional<korvane::ScriptDetails> details;
  std::optional<std::string> error;
};
KORVANE_MESSAGE(ScriptDetails, id, details, error);

/// Answers an operation on the library.
struct ScriptOpResult {
  RequestId id = 0;
  std::optional<std::string> error;           ///< Why it failed as a whole.
  std::vector<std::string> affected;          ///< The files written, made, deleted or renamed to.
  std::vector<std::string> skipped_modified;  ///< The files left alone because they were changed locally.
  std::vector<std::string> failed;            ///< A text for each entry that failed.
};
KORVANE_MESSAGE(ScriptOpResult, id, error, affected, skipped_modified, failed);

/// Answers `script_usage`.
struct ScriptUsage {
  RequestId id = 0;
  std::vector<korvane::ScriptUsage> usage;  ///< The scripts in use, by file name.
};
KORVANE_MESSAGE(ScriptUsage, id, usage);

}  // namespace msg
}  // namespace korvane
