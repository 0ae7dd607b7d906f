// Exporting a workspace's samples or decoded data as CSV. It changes nothing in the workspace.
#pragma once

#include <memory>

#include "core/platform/file.h"
#include "protocol/files.h"
#include "workspace/files/io_progress.h"

namespace korvane {

/// Exports as a job that holds the workspace's job slot. Returns at once; all it has to say goes out as events.
void start_csv_export(const std::shared_ptr<Workspace>& workspace, const Path& path, const ExportOptions& options);

/// Waits for the decoders to settle, and replaces `path` with the whole export or not at all. Blocks, and the
/// workspace's `export_cancel` ends it.
IoResult<> export_csv(Workspace& workspace, const Path& path, const ExportOptions& options);

/// Writes the workspace as it is now, and reports its progress.
IoResult<> write_csv(Workspace& workspace, File& file, const ExportOptions& options);

}  // namespace korvane
