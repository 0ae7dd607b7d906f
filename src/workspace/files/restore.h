#pragma once

#include <stop_token>

#include "core/path.h"
#include "workspace/files/io_progress.h"
#include "workspace/files/load_memory.h"

namespace korvane {

class Workspace;

/// Fills a workspace that was made from `open_workspace_file` with all that the file holds, and tells its clients.
/// Blocks. A script that cannot be loaded costs only its own instance; any other failure ends the restore, and leaves
/// what has been installed by then.
///
/// With `keep_path` the file becomes the workspace's. Without it, as for an autosave, the workspace counts as unsaved.
/// The restore takes over the memory that `open_workspace_to_load` set aside, or sets aside its own, and gives it back
/// when it ends.
IoResult<> restore_workspace(Workspace& workspace, const Path& path, const Path& scripts_folder, bool keep_path,
                             const std::stop_token& cancel = {}, MemoryReservation memory = {});

}  // namespace korvane
