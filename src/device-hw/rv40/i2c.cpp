/*
 * Works I2C bit by bit over the two line functions in the wiring. A transfer is a start, bytes
 * sent highest bit first with a ninth clock for the acknowledge, and a stop. Between start and
 * stop each step leaves the clock low, so the data line may change before the next clock pulse.
 */
#include "device-hw/rv40/i2c.h"

namespace korvane::rv40 {
namespace {

// 0x39 becomes 0x72 here and 0x73 for reading.
constexpr std::uint8_t for_writing(std::uint8_t address) { return address << 1; }
constexpr std::uint8_t for_reading(std::uint8_t address) { return address << 1 | 1; }

}  // namespace

Result<bool> I2cBus::probe(std::uint8_t address) const {
  TRY(start());
  const bool acknowledged = TRY(write_byte(for_writing(address)));
  TRY(stop());
  return acknowledged;
}

Result<std::uint8_t> I2cBus::read_register(std::uint8_t address, std::uint8_t number) const {
  TRY(send({for_writing(address), number}));
  // A second start without a stop turns the transfer around while keeping the register number
  // chosen.
  TRY(send({for_reading(address)}));
  const std::uint8_t value = TRY(read_last_byte());
  TRY(stop());
  return value;
}

Result<void> I2cBus::write_register(std::uint8_t address, std::uint8_t number, std::uint8_t value) const {
  TRY(send({for_writing(address), number, value}));
  return stop();
}

Result<void> I2cBus::start() const {
  // Data goes high before the clock does; the other way round, a repeated start would first make a
  // stop.
  TRY(wiring_.set(Line::data, true));
  TRY(wiring_.set(Line::clock, true));
  TRY(wiring_.set(Line::data, false));
  return wiring_.set(Line::clock, false);
}

Result<void> I2cBus::stop() const {
  TRY(wiring_.set(Line::data, false));
  TRY(wiring_.set(Line::clock, true));
  return wiring_.set(Line::data, true);
}

Result<void> I2cBus::send(std::initializer_list<std::uint8_t> bytes) const {
  TRY(start());
  for (const std::uint8_t byte : bytes) TRY(write_byte(byte));
  return {};
}

Result<bool> I2cBus::write_byte(std::uint8_t byte) const {
  for (int bit = 7; bit >= 0; --bit) TRY(write_bit((byte >> bit & 1) != 0));
  // The chip pulls the line low to acknowledge, hence the negation.
  return !TRY(read_bit());
}

Result<std::uint8_t> I2cBus::read_last_byte() const {
  std::uint8_t byte = 0;
  for (int bit = 7; bit >= 0; --bit) byte |= (TRY(read_bit()) ? 1 : 0) << bit;
  // Leaving the byte unacknowledged ends the read.
  TRY(write_bit(true));
  return byte;
}

Result<void> I2cBus::write_bit(bool high) const {
  TRY(wiring_.set(Line::data, high));
  TRY(wiring_.set(Line::clock, true));
  return wiring_.set(Line::clock, false);
}

Result<bool> I2cBus::read_bit() const {
  // Data goes high first so that the chip can pull it low.
  TRY(wiring_.set(Line::data, true));
  TRY(wiring_.set(Line::clock, true));
  const bool high = TRY(wiring_.read_data());
  TRY(wiring_.set(Line::clock, false));
  return high;
}

}  // namespace korvane::rv40
