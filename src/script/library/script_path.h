#pragma once

#include <string_view>

#include "core/path.h"
#include "core/result.h"

namespace korvane {

/// Where the library keeps the script of this name, trimmed. Refuses any name but that of a visible ".js" file directly
/// in the folder.
Result<Path> library_script_path(const Path& scripts_dir, std::string_view file_name);

}  // namespace korvane
