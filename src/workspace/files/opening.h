// The first look at a workspace file, before there is a workspace for it. Failures are sentences for the user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/path.h"
#include "core/result.h"
#include "workspace/device_source.h"
#include "workspace/files/load_memory.h"

namespace korvane {

/// What a workspace is created with, for the file to be restored into.
struct OpenedWorkspaceFile {
  FileOrigin origin;
  std::uint64_t sample_rate = 0;
  Sample total_samples = 0;
  /// What `open_workspace_to_load` has set aside for the load, for the restore to take over. Null for a file of the
  /// previous version, whose import sets nothing aside.
  std::shared_ptr<MemoryReservation> memory;
};

/// Reads no samples, so it is quick whatever the size of the file.
Result<OpenedWorkspaceFile> open_workspace_file(const Path& path);

/// The same, before a load: also sets aside the memory that the load will need, and refuses an archive that needs more
/// than is free, so that a refused load changes nothing.
Result<OpenedWorkspaceFile> open_workspace_to_load(const Path& path);

/// What a file of the previous major version begins with.
inline constexpr std::string_view LEGACY_MAGIC = "KORVXQT5";

/// As many as there are channel numbers. A file that claims more is damaged.
inline constexpr std::size_t MAX_FILE_CHANNELS = 65'536;

std::string not_a_workspace_error();

/// The user is told only that the file is damaged. Which part of it, and how, goes to the process's log.
std::string damaged_file_error(std::string_view part, std::string_view cause);

}  // namespace korvane
