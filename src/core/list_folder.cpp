#include "core/list_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <dirent.h>

namespace korvane {

// Not by `std::filesystem::directory_iterator`, whose `increment(error_code&)` is `noexcept` and allocates the next
// entry's path: where that finds no memory, the process ends. Here a failure to allocate is a panic, which ends only
// the work at hand, as it would otherwise end the listing early and leave out what the folder holds.
std::vector<Path> list_folder(const Path& folder) {
  struct Closing {
    DIR* const handle;
    ~Closing() {
      if (handle != nullptr) closedir(handle);
    }
  } const listing{opendir(folder.c_str())};
  if (listing.handle == nullptr) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return {};
  }
  std::vector<Path> paths;
  while (const dirent* const entry = readdir(listing.handle)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    paths.push_back(folder / entry->d_name);
  }
  // All begin with the folder, so that their spellings sort as their names: a path's own order compares them a
  // component at a time, which the library's rescans of thousands of scripts feel.
  std::ranges::sort(paths, {}, [](const Path& path) -> const std::string& { return path.native(); });
  return paths;
}

}  // namespace korvane
