// What every run of a script is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/path.h"

namespace korvane {

inline constexpr std::string_view SCRIPT_API_VERSION = "3.1.0";

/// What one run may take. A run that goes beyond it fails.
struct ScriptLimits {
  std::uint64_t engine_bytes = std::uint64_t{1} << 30;
  std::uint64_t output_bytes = std::uint64_t{4} << 30;
  std::chrono::seconds settings_time = 5s;
};

struct Script {
  std::string file_name;
  std::string text;          ///< UTF-8.
  Path folder;               ///< The scripts folder, where the script's relative paths start.
  bool file_access = false;  ///< Whether the script holds the grant to open files.
  ScriptLimits limits;
};

/// What a script is told of its workspace.
struct ScriptContext {
  std::string device_name;
  std::vector<std::string> channel_names;
  std::uint64_t sample_rate = 0;
  std::uint64_t samples = 0;  ///< The length to build, for a signal builder and for demo signals; else 0.
  std::uint32_t channel_count = 0;
};

}  // namespace korvane
