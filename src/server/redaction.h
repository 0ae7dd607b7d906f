// Takes out of a crash report what would say whose machine it came from.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

/// `text` without the user's home folder, the user's and the machine's name, and absolute paths.
std::string without_personal_values(std::string text);

/// `text` with "<path>" for each absolute path. Of one of our own source files, the name and position stay.
std::string without_paths(std::string_view text);

}  // namespace korvane
