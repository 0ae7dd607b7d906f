// Changes to the scripts folder. Any thread may make them. Those that give a file name give the one they wrote.
#pragma once

#include <optional>
#include <string>

#include "core/path.h"
#include "core/result.h"
#include "protocol/scripts.h"
#include "script/library/ledger.h"

namespace korvane {

/// Writes a script's file whole or not at all.
Result<void> write_script(const Path& path, std::string_view text) KORVANE_REQUIRES(changing_library);

/// A script's ledger entry and its file-access grant go with it, and are not copied to a duplicate.
Result<void> delete_script(const Path& folder, const std::string& file_name);
Result<std::string> rename_script(const Path& folder, const std::string& file_name, const std::string& new_file_name);
Result<std::string> duplicate_script(const Path& folder, const std::string& file_name,
                                     const std::string& new_file_name);

/// Takes the first free name of the form "name(1).js" when the given one is taken.
Result<std::string> import_script(const Path& folder, const std::string& file_name, std::string_view text);
Result<std::string> create_script(const Path& folder, const cmd::CreateScript& fields);

Result<void> set_script_file_access(const Path& folder, const std::string& file_name, bool enabled);

std::optional<Path> find_vscode();
/// With `editor`, else the one that `find_vscode` finds, else whatever the system opens such a file with.
Result<void> open_script_in_editor(const Path& script, const std::optional<std::string>& editor);

}  // namespace korvane
