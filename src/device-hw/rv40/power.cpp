/*
 * Tells the two board revisions apart, powers the FPGA and waits for its PLL to lock. Revision A
 * goes through an expander on an I2C bus made of two CBUS pins, while revision B uses those pins
 * directly. power_up_fpga already waits for the lock on revision A but not on B, where the later
 * await_pll_lock is the only wait.
 */
#include "device-hw/rv40/power.h"

#include <thread>

#include "core/clock.h"

namespace korvane::rv40 {
namespace {

using std::this_thread::sleep_for;

constexpr unsigned DATA_PIN = 2;
constexpr unsigned CLOCK_PIN = 3;
// The same pins on revision B.
constexpr unsigned UNLOCKED_PIN = 2;
constexpr unsigned POWER_PIN = 3;

constexpr std::uint8_t POWER_EXPANDER = 0x38;
constexpr std::uint8_t TWO_OUTPUTS = 0xFC;
// Differs from POWER_ON only in bit 0, one of the two pins that TWO_OUTPUTS makes outputs.
constexpr std::uint8_t POWER_OFF = 0x3E;
constexpr std::uint8_t POWER_ON = 0x3F;
constexpr std::uint8_t INPUT_RAIL_UP = 0x04;
constexpr std::uint8_t INPUT_UNLOCKED = 0x10;

constexpr std::string_view NEVER_LOCKED = "the FPGA PLL never locked";

Result<bool> expander_shows(const I2cBus& bus, std::uint8_t input) {
  return (TRY(bus.read_register(POWER_EXPANDER, EXPANDER_INPUTS)) & input) != 0;
}

Result<void> require_rail(const I2cBus& bus) {
  if (!TRY(expander_shows(bus, INPUT_RAIL_UP))) return fail("the power rail never came up");
  return {};
}

Result<void> pulse_power(const I2cBus& bus) {
  constexpr int ATTEMPTS = 100;
  TRY(bus.write_register(POWER_EXPANDER, EXPANDER_OUTPUTS, POWER_OFF));
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    TRY(bus.write_register(POWER_EXPANDER, EXPANDER_OUTPUTS, POWER_OFF));
    TRY(bus.write_register(POWER_EXPANDER, EXPANDER_OUTPUTS, POWER_ON));
    sleep_for(20ms);
    if (TRY(expander_shows(bus, INPUT_RAIL_UP))) break;
  }
  // Reads the rail again, which turns a loop that ran out of attempts into a failure.
  return require_rail(bus);
}

Result<void> await_lock_on_expander(const I2cBus& bus) {
  constexpr int ATTEMPTS = 25;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    if (!TRY(expander_shows(bus, INPUT_UNLOCKED))) return {};
    // A rail that drops ends the wait at once, with its own message instead of NEVER_LOCKED.
    TRY(require_rail(bus));
    sleep_for(50ms);
  }
  return fail(NEVER_LOCKED);
}

Result<void> await_lock_on_pin(D2xxDevice& bridge) {
  const auto deadline = Clock::now() + 2500ms;
  while (true) {
    TRY(bridge.release_cbus_pin(UNLOCKED_PIN));
    if (!TRY(bridge.read_cbus_pin(UNLOCKED_PIN))) return {};
    // Checked after the reading, so that the pin is read at least once, and once more after the
    // last sleep.
    if (Clock::now() >= deadline) return fail(NEVER_LOCKED);
    sleep_for(250ms);
  }
}

Result<void> power_up_by_expander(const I2cBus& bus) {
  if (!TRY(bus.probe(POWER_EXPANDER))) return fail("hardware fault: the power expander did not answer");
  TRY(bus.write_register(POWER_EXPANDER, EXPANDER_DIRECTIONS, TWO_OUTPUTS));
  TRY(bus.write_register(POWER_EXPANDER, EXPANDER_OUTPUTS, POWER_OFF));
  TRY(pulse_power(bus));
  return await_lock_on_expander(bus);
}

}  // namespace

Result<Revision> read_revision(D2xxDevice& bridge) {
  // Pulls the line low first, so that a high reading afterwards comes from a pull-up and not from
  // an earlier level. On revision B this is the power pin.
  TRY(bridge.drive_cbus_pin(CLOCK_PIN, false));
  sleep_for(100ms);
  TRY(bridge.release_cbus_pin(CLOCK_PIN));
  sleep_for(1ms);
  // Only a bus has a pull-up.
  return TRY(bridge.read_cbus_pin(CLOCK_PIN)) ? Revision::a : Revision::b;
}

Result<void> power_up_fpga(D2xxDevice& bridge, Revision revision) {
  if (revision == Revision::a) return power_up_by_expander(cbus_i2c(bridge));
  TRY(bridge.drive_cbus_pin(POWER_PIN, false));
  sleep_for(500ms);
  return bridge.drive_cbus_pin(POWER_PIN, true);
}

Result<void> await_pll_lock(D2xxDevice& bridge, Revision revision) {
  return revision == Revision::a ? await_lock_on_expander(cbus_i2c(bridge)) : await_lock_on_pin(bridge);
}

I2cBus cbus_i2c(D2xxDevice& bridge) {
  const auto set = [&bridge](I2cBus::Line line, bool high) {
    const unsigned pin = line == I2cBus::Line::data ? DATA_PIN : CLOCK_PIN;
    // High is never driven, only released to the pull-up, which lets a chip hold the data line
    // low.
    return high ? bridge.release_cbus_pin(pin) : bridge.drive_cbus_pin(pin, false);
  };
  return I2cBus({set, [&bridge] { return bridge.read_cbus_pin(DATA_PIN); }});
}

}  // namespace korvane::rv40
