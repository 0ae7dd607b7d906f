#pragma once

#include <array>

#include "core/bytes.h"

namespace korvane {

/// A port expander on an I2C bus, as it sees the bus's two lines.
class SimulatedExpander {
 public:
  explicit SimulatedExpander(std::uint8_t address) : address_(address) {}

  /// Takes the levels that the master leaves the lines at.
  void see(bool data, bool clock);
  bool pulls_data_low() const { return pulls_data_low_; }

  bool present = true;
  /// Inputs, outputs, polarities and directions.
  std::array<std::uint8_t, 4> registers{0, 0xFF, 0, 0xFF};

 private:
  void begin_next_bit();
  /// Returns whether the byte is for this chip.
  bool take_byte();

  std::uint8_t address_;
  bool data_ = true;
  bool clock_ = true;
  bool pulls_data_low_ = false;

  bool listening_ = false;
  bool sending_ = false;
  int bits_ = 0;  ///< Clocked since the start condition, acknowledges included.
  std::uint8_t byte_ = 0;
  std::uint8_t register_ = 0;
};

}  // namespace korvane
