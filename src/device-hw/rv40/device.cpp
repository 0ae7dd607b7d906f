/*
 * Opens an RV40 and works its logic through the bridge. open_rv40 finds the revision, powers the
 * FPGA up and runs the handshake, in that order, since each step relies on the one before. Answers
 * are found by polling the bridge's receive queue, so leftovers must be flushed before a query.
 * The device keeps copies of the two port registers, which the rails and the I2C pins share.
 */
#include "device-hw/rv40/device.h"

#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "device-hw/rv40/commands.h"
#include "device-hw/rv40/config.h"
#include "device-hw/rv40/power.h"
#include "device-hw/stream_pump.h"
#include "device/family.h"

namespace korvane::rv40 {
namespace {

using std::this_thread::sleep_for;

// Takes the place of a missing byte: as a version it decodes to 15.15, and on the I2C data pin it
// reads as high, which means not acknowledged.
constexpr std::uint8_t NO_ANSWER = 0xFF;

// The pins of the logic's port.
constexpr std::uint8_t PORT_CLOCK = 0x01;
constexpr std::uint8_t PORT_DATA = 0x08;
constexpr std::uint8_t PORT_RAILS[] = {0x10, 0x40, 0x20};  ///< In the order in which they come up.

}  // namespace

Result<void> Rv40Device::handshake() {
  if (revision_ == Revision::a) {
    TRY(bridge_.write({REQUEST_DATA}));
    TRY(bridge_.write(START_REVISION_A));
  }
  TRY(await_pll_lock(bridge_, revision_));
  TRY(bridge_.write(BEGIN_HANDSHAKE));
  TRY(flush());
  version_ = TRY(query_version());
  log_line("rv40 {}: firmware {}.{}", bridge_.serial(), version_.major, version_.minor);
  TRY(bridge_.write(BEFORE_POWER_UP));
  TRY(power_up_rails());
  version_ = TRY(query_version());
  return {};
}

Result<void> Rv40Device::flush() {
  // Enough to finish any command that was left half sent.
  TRY(bridge_.write(Bytes(100, 0)));
  sleep_for(200ms);
  const auto deadline = Clock::now() + 1s;
  while (TRY(bridge_.queue_status()) > 0) {
    TRY(bridge_.purge_received());
    TRY(bridge_.write({FLUSH}));
    if (Clock::now() > deadline) break;
    // An empty queue may only be a gap, so the loop checks again after a pause for late bytes.
    if (TRY(bridge_.queue_status()) == 0) sleep_for(500ms);
  }
  return {};
}

Result<void> Rv40Device::stop_acquisition() {
  TRY(bridge_.write({STOP_ACQUISITION}));
  sleep_for(50ms);
  return bridge_.write({FLUSH});
}

Result<void> Rv40Device::drain() {
  const auto deadline = Clock::now() + 20s;
  while (TRY(bridge_.queue_status()) > 0) {
    // Unlike flush, which gives up quietly after a second, this fails when data still comes after
    // 20 seconds.
    if (Clock::now() > deadline) return fail(STOPPED_SENDING);
    TRY(bridge_.purge_received());
    TRY(bridge_.write({DRAIN}));
    if (TRY(bridge_.queue_status()) == 0) sleep_for(200ms);
  }
  return {};
}

Result<void> Rv40Device::setup_industrial_expander(const InputSettings& inputs) {
  constexpr std::uint8_t INDUSTRIAL_EXPANDER = 0x39;
  constexpr std::uint8_t THREE_OUTPUTS = 0xF8;
  if (DeviceModel::assumed_for(bridge_.serial()).model_id != "rv40e") return {};
  const I2cBus bus = revision_ == Revision::a ? cbus_i2c(bridge_) : port_i2c();
  if (!TRY(bus.probe(INDUSTRIAL_EXPANDER))) {
    log_line("rv40e: the industrial expander did not answer, terminations left untouched");
    return {};
  }
  // The levels are written before the pins become outputs, so that these do not briefly drive
  // stale ones.
  TRY(bus.write_register(INDUSTRIAL_EXPANDER, EXPANDER_OUTPUTS, termination_outputs(inputs)));
  return bus.write_register(INDUSTRIAL_EXPANDER, EXPANDER_DIRECTIONS, THREE_OUTPUTS);
}

Result<std::uint8_t> Rv40Device::read_answer() {
  const Bytes answer = TRY(bridge_.read_to_vec(1));
  return answer.empty() ? NO_ANSWER : answer[0];
}

Result<Rv40Device::Version> Rv40Device::query_version() {
  constexpr int READINGS = 20;
  const auto decode = [](std::uint8_t byte) { return Version{byte >> 4, byte & 0x0F}; };
  TRY(bridge_.write({QUERY_VERSION}));
  sleep_for(100ms);
  // Polls for about another second, 20 times 50 ms, before settling for NO_ANSWER.
  for (int reading = 0; reading < READINGS; ++reading) {
    if (TRY(bridge_.queue_status()) > 0) return decode(TRY(read_answer()));
    sleep_for(50ms);
  }
  return decode(NO_ANSWER);
}

Result<void> Rv40Device::power_up_rails() {
  // The rails are disabled before their outputs go low, and only then enabled one at a time. From
  // the initial registers the outputs go 0xEF, 0xAF, 0x8F and the enables 0x10, 0x50, 0x70.
  for (const std::uint8_t rail : PORT_RAILS) TRY(write_port_enables(port_enables_ & ~rail));
  for (const std::uint8_t rail : PORT_RAILS) TRY(write_port_outputs(port_outputs_ & ~rail));
  for (const std::uint8_t rail : PORT_RAILS) {
    TRY(write_port_enables(port_enables_ | rail));
    sleep_for(10ms);
  }
  return {};
}

// The bus's functions capture this, so the bus must not be used once the device is moved or
// destroyed.
I2cBus Rv40Device::port_i2c() {
  const auto set = [this](I2cBus::Line line, bool high) -> Result<void> {
    const std::uint8_t pin = line == I2cBus::Line::data ? PORT_DATA : PORT_CLOCK;
    if (high) return write_port_outputs(port_outputs_ | pin);
    TRY(write_port_enables(port_enables_ & ~pin));
    return write_port_outputs(port_outputs_ & ~pin);
  };
  const auto read_data = [this]() -> Result<bool> {
    TRY(bridge_.write({READ_PORT}));
    return (TRY(read_answer()) & PORT_DATA) != 0;
  };
  return I2cBus({set, read_data});
}

Result<void> Rv40Device::write_port_outputs(std::uint8_t value) {
  // Callers change single pins by working from this copy, so each write must go through here.
  port_outputs_ = value;
  return bridge_.write({WRITE_PORT_OUTPUTS, value});
}

Result<void> Rv40Device::write_port_enables(std::uint8_t value) {
  port_enables_ = value;
  return bridge_.write({WRITE_PORT_ENABLES, value});
}

Result<Rv40Device> open_rv40(const std::string& serial) {
  D2xxDevice bridge = TRY(D2xxDevice::open(serial));
  const Revision revision = TRY(read_revision(bridge));
  log_line("rv40 {}: revision {}", serial, std::to_underlying(revision));
  TRY(power_up_fpga(bridge, revision));
  Rv40Device device(std::move(bridge), revision);
  TRY(device.handshake());
  return device;
}

}  // namespace korvane::rv40
