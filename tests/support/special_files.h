#pragma once

#include <string>
#include <vector>

#include "core/path.h"

namespace korvane {

/// Something that no save or export may replace, and the sentence that refuses it.
struct SpecialFile {
  Path path;
  std::string refusal;
  fs::file_type type;  ///< Of the name itself, which must still be this afterwards.
};

/// Names in a new `folder` that a writer must leave as they are: a pipe, a folder, a socket, links to the pipe and to
/// the null device, and a device node of its own where the process may make one.
struct SpecialFiles {
  explicit SpecialFiles(const Path& folder);
  SpecialFiles(const SpecialFiles&) = delete;
  SpecialFiles& operator=(const SpecialFiles&) = delete;
  ~SpecialFiles();

  std::vector<SpecialFile> files;

 private:
  int socket_ = -1;
};

/// Makes `count` folders below `folder`, each in the one before, with names of 200 bytes, and returns the path of the
/// last: from 21 on, a path longer than the system lets a call name at once.
Path deep_folders(const Path& folder, int count);

}  // namespace korvane
