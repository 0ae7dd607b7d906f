// Which scripts may open files. The grants are kept in the scripts folder. Any thread may call all of this.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/path.h"
#include "core/result.h"

namespace korvane {

/// The grants' file in the scripts folder.
inline constexpr std::string_view GRANTS_FILE_NAME = ".file-access.json";

/// The file names of the scripts that hold a grant.
using FileAccessGrants = std::set<std::string>;

/// A missing file counts as empty. So does one that cannot be parsed, which is logged.
FileAccessGrants load_file_access_grants(const Path& scripts_dir);

bool file_access_granted(const Path& scripts_dir, const std::string& file_name);

/// Lets `edit` change the grants, one caller at a time, and saves them if it did. Returns whether it did.
Result<bool> edit_file_access_grants(const Path& scripts_dir, const std::function<void(FileAccessGrants&)>& edit);

/// Told, on a script's thread, that the script tried to open `path` without a grant.
using FileAccessHook = std::function<void(const std::string& file_name, const std::string& path)>;

/// Only the process's first hook is kept.
void set_file_access_hook(FileAccessHook hook);
void call_file_access_hook(const std::string& file_name, const std::string& path);

}  // namespace korvane
