// Other programs on this machine, and the machine itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/path.h"
#include "core/result.h"

namespace korvane {

inline constexpr std::string_view OPERATING_SYSTEM = "linux";

/// The program that opens a file with whatever the user has chosen for its kind.
inline constexpr const char* FILE_OPENER = "xdg-open";

/// The program of this name on the `PATH`.
std::optional<Path> find_program(std::string_view name);

/// Starts `program` on `file` and leaves it to run. No shell sees either, and it inherits none of our descriptors.
Result<void> start_program(const std::string& program, const Path& file);

std::string host_name();
/// The processor's kind, as "x86_64".
std::string architecture();

}  // namespace korvane
