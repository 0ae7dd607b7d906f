#pragma once

namespace korvane {

inline constexpr const char* VERSION = "6.0.19";

}  // namespace korvane
