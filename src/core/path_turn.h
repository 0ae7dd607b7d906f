#pragma once

#include "core/path.h"

namespace korvane {

/// `path` from the root, without "." and "..", and with its links followed as far as it exists.
Path resolved_path(const Path& path);

/// The turn to replace one file. Making it waits until no other thread holds that file's turn, however that one spells
/// the path, so that two never share a draft.
class [[nodiscard]] PathTurn {
 public:
  explicit PathTurn(const Path& target);
  PathTurn(const PathTurn&) = delete;
  PathTurn& operator=(const PathTurn&) = delete;
  ~PathTurn();

 private:
  const Path path_;
};

}  // namespace korvane
