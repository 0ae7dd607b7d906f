#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/path.h"

namespace korvane {

/// How a workspace stands to its file.
struct FileState {
  /// The `file_state` message.
  std::string message() const;

  std::optional<Path> path;  ///< Where it was last saved, or opened from.
  bool dirty = false;
  bool legacy = false;        ///< Imported from the previous version's format, and not saved since.
  std::uint64_t changes = 0;  ///< Counts every change, so that a save can tell whether it caught them all.
};

}  // namespace korvane
