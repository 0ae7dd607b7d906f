#pragma once

#include <map>
#include <optional>
#include <vector>

#include "core/platform/file.h"
#include "script/library/header.h"
#include "script/library/ledger.h"

namespace korvane {

/// All that the library knows of one of its scripts.
struct LibraryEntry {
  ScriptInfo info;
  std::string sha1;
  /// The version that the ledger says the file holds, or was installed as.
  std::optional<InstalledVersion> origin;
  bool file_access = false;

  LibraryScript row() const;
  bool operator==(const LibraryEntry&) const = default;
};

/// Lists a scripts folder again and again, for one thread.
class LibraryScanner {
 public:
  explicit LibraryScanner(Path scripts_dir) : folder_(std::move(scripts_dir)) {}

  /// Every script that can be read, by file name. Only those whose stamp has changed are read again.
  std::vector<LibraryEntry> scan_library_scripts();

 private:
  struct KnownFile {
    FileStamp stamp;
    ScriptInfo info;
    std::string sha1;
  };
  using KnownFiles = std::map<std::string, KnownFile>;

  void look_at(const Path& file, KnownFiles& present);

  Path folder_;
  KnownFiles known_;
};

}  // namespace korvane
