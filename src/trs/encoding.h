// The bytes of a transition, in memory and in workspace files.
//
// Its distance from the base sample of its chunk is cut into groups of 6 bits, least significant first, one per byte:
//   bits 2 to 7  the group
//   bit 1        the level
//   bit 0        another byte of this transition follows
#pragma once

#include <cstddef>
#include <cstdint>

#include "trs/transition.h"

namespace korvane {

inline constexpr std::uint8_t TRS_MORE_BIT = 0x01;
inline constexpr std::uint8_t TRS_LEVEL_BIT = 0x02;
inline constexpr unsigned TRS_GROUP_SHIFT = 2;
inline constexpr unsigned TRS_GROUP_BITS = 6;
inline constexpr std::size_t TRS_MAX_BYTES = 11;

/// Writes the fewest bytes that hold the transition, and returns their end. Distances wrap around.
inline std::uint8_t* encode_transition(std::uint8_t* out, Sample base, Sample sample, bool level) {
  const unsigned level_bit = level ? TRS_LEVEL_BIT : 0;
  auto delta = static_cast<std::uint64_t>(sample) - static_cast<std::uint64_t>(base);
  for (; delta >> TRS_GROUP_BITS; delta >>= TRS_GROUP_BITS) {
    *out++ = static_cast<std::uint8_t>(delta << TRS_GROUP_SHIFT | level_bit | TRS_MORE_BIT);
  }
  *out++ = static_cast<std::uint8_t>(delta << TRS_GROUP_SHIFT | level_bit);
  return out;
}

/// Reads the transition that begins at `at`, which must be whole, and moves `at` past it.
inline LevelChange decode_transition(const std::uint8_t*& at, Sample base) {
  std::uint64_t byte = *at++;
  std::uint64_t delta = byte >> TRS_GROUP_SHIFT;
  for (unsigned shift = TRS_GROUP_BITS; byte & TRS_MORE_BIT; shift += TRS_GROUP_BITS) {
    byte = *at++;
    delta |= byte >> TRS_GROUP_SHIFT << shift;
  }
  return {static_cast<Sample>(static_cast<std::uint64_t>(base) + delta), (byte & TRS_LEVEL_BIT) != 0};
}

/// The first byte of the transition that holds the byte `inside`. One begins at `floor`, which is not passed.
inline const std::uint8_t* transition_start(const std::uint8_t* floor, const std::uint8_t* inside) {
  while (inside > floor && (inside[-1] & TRS_MORE_BIT)) --inside;
  return inside;
}

}  // namespace korvane
