#pragma once

#include <filesystem>

namespace korvane {

namespace fs = std::filesystem;
using Path = fs::path;

}  // namespace korvane
