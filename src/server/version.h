// What this build says of itself: in the banner, the greeting and crash records.
#pragma once

#include <cstdint>

#include "core/version.h"

namespace korvane {

/// The revision of the source that was built, with "-dirty" where a tracked file differed from it, and that
/// revision's day, as YYYY-MM-DD; a release's own where the source was no checkout.
extern const char* const COMMIT;
extern const char* const BUILD_DATE;
inline constexpr std::uint32_t SCRIPT_API_GENERATION = 3;
inline constexpr const char* SDK_VERSION = "0.2.8";

}  // namespace korvane
