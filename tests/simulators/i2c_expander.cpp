/*
 * Decodes I2C from the levels of two lines. A data change while the clock is high restarts the bit
 * count, rising clocks shift bits in, and falling clocks decide what the chip drives next. The
 * register chosen by a write survives a new start condition, so a later read finds it.
 */
#include "simulators/i2c_expander.h"

namespace korvane {

void SimulatedExpander::see(bool data, bool clock) {
  if (clock && clock_ && data != data_) {
    listening_ = !data && present;
    sending_ = false;
    bits_ = 0;
  } else if (clock && !clock_) {
    byte_ = byte_ << 1 | data;
    ++bits_;
  } else if (!clock && clock_) {
    begin_next_bit();
  }
  data_ = data;
  clock_ = clock;
}

void SimulatedExpander::begin_next_bit() {
  const int bit = bits_ % 9;
  // After a byte that it sent, the chip stops listening, which frees the line for the master's
  // acknowledge; one read thus yields one byte.
  if (listening_ && bit == 8) listening_ = !sending_ && take_byte();
  const bool sends_zero = sending_ && bit < 8 && (registers[register_] << bit & 0x80) == 0;
  pulls_data_low_ = listening_ && (bit == 8 || sends_zero);
}

bool SimulatedExpander::take_byte() {
  switch (bits_ / 9) {
    case 0:
      // For address 0x20 the first byte is 0x40 to write and 0x41 to read.
      sending_ = byte_ % 2 == 1;
      return byte_ / 2 == address_;
    case 1:
      register_ = byte_ % registers.size();
      return true;
    default:
      registers[register_] = byte_;
      return true;
  }
}

}  // namespace korvane
