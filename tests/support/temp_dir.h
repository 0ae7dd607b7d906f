#pragma once

#include <string_view>

#include "core/path.h"

namespace korvane {

/// A new empty folder, removed with all it holds when this is destroyed.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const Path& path() const { return path_; }
  Path operator/(const Path& name) const { return path_ / name; }

  /// Writes a file below the folder, with any missing parents, and returns its path.
  Path write(const Path& name, std::string_view content) const;

 private:
  Path path_;
};

}  // namespace korvane
