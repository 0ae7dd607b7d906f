// The command values that say a capture's settings to an RV60.
#pragma once

#include "device-hw/rv_config.h"

namespace korvane::rv60 {

std::uint32_t mode_word(const RvConfig& config);
std::uint32_t inputs_word(const RvConfig& config);
std::uint32_t thresholds_word(const RvConfig& config);

}  // namespace korvane::rv60
