#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "core/result.h"

namespace korvane::rv40 {

/// The master of an I2C bus whose two lines the host works one step at a time. Only a failure to reach the lines is
/// a failure: but for `probe`, acknowledges are ignored.
class I2cBus {
 public:
  enum class Line { data, clock };

  struct Wiring {
    std::function<Result<void>(Line, bool high)> set;
    std::function<Result<bool>()> read_data;
  };

  explicit I2cBus(Wiring wiring) : wiring_(std::move(wiring)) {}

  /// Whether a chip answers to the address.
  Result<bool> probe(std::uint8_t address) const;
  Result<std::uint8_t> read_register(std::uint8_t address, std::uint8_t number) const;
  Result<void> write_register(std::uint8_t address, std::uint8_t number, std::uint8_t value) const;

 private:
  Result<void> start() const;
  Result<void> stop() const;
  /// A start, then the bytes.
  Result<void> send(std::initializer_list<std::uint8_t> bytes) const;
  /// Returns whether the byte was acknowledged.
  Result<bool> write_byte(std::uint8_t byte) const;
  Result<std::uint8_t> read_last_byte() const;
  Result<void> write_bit(bool high) const;
  Result<bool> read_bit() const;

  Wiring wiring_;
};

// The registers of the port expanders on the RV40's buses.
inline constexpr std::uint8_t EXPANDER_INPUTS = 0;
inline constexpr std::uint8_t EXPANDER_OUTPUTS = 1;
inline constexpr std::uint8_t EXPANDER_DIRECTIONS = 3;  ///< A pin whose bit is clear is an output.

}  // namespace korvane::rv40
