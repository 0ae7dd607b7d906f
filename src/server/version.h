// What this build says of itself: in the banner, the greeting and crash records.
#pragma once

#include <cstdint>

#include "core/version.h"

namespace korvane {

inline constexpr const char* COMMIT = "cd25eab-dirty";
inline constexpr const char* BUILD_DATE = "2026-10-03";
inline constexpr std::uint32_t SCRIPT_API_GENERATION = 3;
inline constexpr const char* SDK_VERSION = "0.2.8";

}  // namespace korvane
