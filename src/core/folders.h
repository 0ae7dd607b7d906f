// Where the server keeps its files. Asking for a folder does not create it.
#pragma once

#include <optional>

#include "core/path.h"
#include "core/result.h"

namespace korvane {

/// `KORVANE_DATA_DIR`, else "data" beside a portable installation, else the user's. Fixed at the first call.
const Path& data_dir();
Path logs_dir();
Path autosave_dir();

/// `KORVANE_SCRIPTS_DIR`, else the saved setting, else the default. Worked out anew at every call.
Path scripts_dir();

/// Whether the environment fixes the scripts folder for this run.
bool scripts_dir_pinned();

std::optional<Path> load_scripts_dir_setting();
/// None goes back to the default folder.
Result<void> save_scripts_dir_setting(const std::optional<Path>& folder);

}  // namespace korvane
