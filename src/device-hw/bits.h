// Flags as the bits of a device's register.
#pragma once

#include <cstdint>
#include <functional>

namespace korvane {

constexpr std::uint32_t bit(std::size_t position, bool set) { return std::uint32_t{set} << position; }

/// Bit n is set when `holds` is true of item n.
std::uint32_t bits_where(const auto& items, auto holds) {
  std::uint32_t bits = 0;
  for (std::size_t index = 0; index < items.size(); ++index) bits |= bit(index, std::invoke(holds, items[index]));
  return bits;
}

}  // namespace korvane
