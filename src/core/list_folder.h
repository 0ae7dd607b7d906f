#pragma once

#include <vector>

#include "core/path.h"

namespace korvane {

/// The paths of a folder's entries, sorted by name. A folder that cannot be read has none.
std::vector<Path> list_folder(const Path& folder);

}  // namespace korvane
