// Changes to the scripts folder. Any thread may make them. Those that give a file name give the one they wrote.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/path.h"
#include "core/result.h"
#include "protocol/scripts.h"

namespace korvane {

/// Makes changes to the library take turns, so that a name found free stays free.
[[nodiscard]] std::unique_lock<std::mutex> lock_library();

/// Writes a script's file whole or not at all. The caller holds `lock_library()`.
Result<void> write_script(const Path& path, std::string_view text);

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
