// The kinds of row in a device's information.
#pragma once

#include <string>

#include <fmt/core.h>

#include "protocol/devices.h"

namespace korvane {

inline DeviceInfoRow plain_row(std::string label, std::string value) {
  return {.label = std::move(label), .value = std::move(value)};
}

/// A row whose value this device cannot give.
inline DeviceInfoRow placeholder_row(std::string label) {
  return {.label = std::move(label), .value = "—", .dim = true};
}

inline DeviceInfoRow lock_state_row(std::string label, bool locked) {
  return {.label = std::move(label), .value = locked ? "locked" : "NOT locked", .healthy = locked};
}

inline std::string memory_bank_label(std::size_t bank) { return fmt::format("Memory bank {}", bank + 1); }

}  // namespace korvane
