// Maintenance of a TK800 that is not in use. Both operations block, and open a link of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"

namespace korvane::tk800 {

/// Gives the device a new serial number, restarts it, and waits until it answers to that one.
Result<void> set_tk800_serial(std::string_view serial, std::string_view new_serial);

/// Holds the bridges of these groups in reset, or releases them. An empty list means all of them.
Result<void> reset_tk800_groups(std::string_view serial, std::span<const std::uint8_t> groups, bool held);

}  // namespace korvane::tk800
