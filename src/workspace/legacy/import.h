// Opening a workspace file of the previous major version, in the same two steps as an archive. Both block, and their
// failures are sentences for the user.
#pragma once

#include "workspace/files/opening.h"

namespace korvane {

class Workspace;

/// Passes over the samples, so it is quick whatever the size of the file.
Result<OpenedWorkspaceFile> import_legacy_workspace(const Path& path);

/// Fills a workspace that was made from the import, and tells its clients. A file that cannot be read leaves it as it
/// was. What has no place in this version costs a line in the workspace's log.
Result<void> convert_legacy_workspace(Workspace& workspace, const Path& path, const Path& scripts_folder);

}  // namespace korvane
