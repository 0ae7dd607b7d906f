/*
 * Makes a uniquely named folder on construction, fills it on request and removes the whole tree on
 * destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>

#include "core/files.h"
#include "core/panic.h"
#include "core/platform/process.h"

namespace korvane {

TempDir::TempDir() {
  std::string name = fs::temp_directory_path() / "korvane-XXXXXX";
  // mkdtemp replaces the six X in `name` itself, so `path_` is taken only afterwards.
  if (mkdtemp(name.data()) == nullptr) panic(last_os_error());
  path_ = name;
}

TempDir::~TempDir() {
  // Without it a failed removal would throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Path TempDir::write(const Path& name, std::string_view content) const {
  Path path = path_ / name;
  fs::create_directories(path.parent_path());
  if (!File::open(path, File::Mode::write).value().write(bytes_of(content))) panic("cannot write " + path.string());
  return path;
}

}  // namespace korvane
