/*
 * Moves bytes and drives CBUS pins over one D2XX handle, switching the bridge's mode on demand.
 * Transfers and `queue_status` go through `ensure_sync_fifo`, which does nothing while
 * `sync_fifo_ready_` is set; `drive_cbus` clears that flag, so the next transfer installs the FIFO
 * mode again. `cbus_bits_` remembers the last pin request, from which the single-pin methods build
 * theirs. Opening and closing both pass through the registry of open devices.
 */
#include "device-hw/d2xx_device.h"

namespace korvane {
namespace {

constexpr std::uint8_t MODE_CBUS_BIT_BANG = 0x20;
constexpr std::uint8_t MODE_SYNC_FIFO = 0x40;
constexpr std::uint8_t ALL_DATA_PINS = 0xFF;
constexpr std::uint32_t RECEIVE_BUFFER = 1;

// Pins are 0 to 3. Pin 2 has level bit 0x04 and drive bit 0x40.
constexpr std::uint8_t level_bit(unsigned pin) { return 0x01 << pin; }
constexpr std::uint8_t drive_bit(unsigned pin) { return 0x10 << pin; }

}  // namespace

Result<D2xxDevice> D2xxDevice::open(const std::string& serial) {
  const D2xxLibrary* library = TRY(d2xx_library());
  FtdiHandle handle = nullptr;
  TRY(d2xx_open_devices().open(serial, [&] {
    return d2xx_result(library->open_ex(serial.c_str(), FTDI_OPEN_BY_SERIAL, &handle), "opening the device");
  }));
  // Reached only after a successful open, so a failed one leaves no handle to close.
  return D2xxDevice(handle, {library, serial});
}

// `unique_ptr` calls this only for a handle that is not null. The library pointer is still valid
// then, as the binding is never destroyed.
void D2xxDevice::Closer::operator()(FtdiHandle handle) const {
  d2xx_open_devices().close(serial, [&] { library->close(handle); });
}

Result<void> D2xxDevice::read(std::size_t count, Bytes& into) {
  into.clear();
  if (count == 0) return {};
  TRY(ensure_sync_fifo());
  into.resize(count);
  std::uint32_t transferred = 0;
  const FtdiStatus status = library().read(handle_.get(), into.data(), count, &transferred);
  // Cut to what arrived before the status is looked at, so that the caller gets those bytes even
  // with an error.
  into.resize(std::min<std::size_t>(count, transferred));
  return d2xx_result(status, "reading from the device");
}

// Unlike `read`, this loses the bytes that arrived before a failure, since only the error is
// returned.
Result<Bytes> D2xxDevice::read_to_vec(std::size_t count) {
  Bytes bytes;
  TRY(read(count, bytes));
  return bytes;
}

Result<void> D2xxDevice::write(ByteView bytes) {
  if (bytes.empty()) return {};
  TRY(ensure_sync_fifo());
  std::uint32_t transferred = 0;
  TRY(d2xx_result(library().write(handle_.get(), bytes.data(), bytes.size(), &transferred), "writing to the device"));
  return require_whole_transfer(bytes.size(), transferred);
}

Result<std::size_t> D2xxDevice::queue_status() {
  TRY(ensure_sync_fifo());
  std::uint32_t waiting = 0;
  TRY(d2xx_result(library().get_queue_status(handle_.get(), &waiting), "reading the queue depth"));
  return waiting;
}

Result<void> D2xxDevice::purge_received() {
  return d2xx_result(library().purge(handle_.get(), RECEIVE_BUFFER), "purging the receive buffer");
}

Result<void> D2xxDevice::drive_cbus(std::uint8_t bits) {
  cbus_bits_ = bits;
  // Cleared before the call, so that even after a failed one the next transfer sets the mode anew.
  sync_fifo_ready_ = false;
  return d2xx_result(library().set_bit_mode(handle_.get(), bits, MODE_CBUS_BIT_BANG), "driving the CBUS pins");
}

Result<void> D2xxDevice::drive_cbus_pin(unsigned pin, bool level) {
  // From 0x00, driving pin 1 high gives 0x22; driving it low next gives 0x20.
  return drive_cbus((cbus_bits_ & ~level_bit(pin)) | drive_bit(pin) | (level ? level_bit(pin) : 0));
}

Result<void> D2xxDevice::release_cbus_pin(unsigned pin) { return drive_cbus(cbus_bits_ & ~drive_bit(pin)); }

Result<bool> D2xxDevice::read_cbus_pin(unsigned pin) {
  // Sends the remembered bits again, which puts the bridge into CBUS mode without changing what is
  // driven.
  TRY(drive_cbus(cbus_bits_));
  std::uint8_t levels = 0;
  TRY(d2xx_result(library().get_bit_mode(handle_.get(), &levels), "reading the CBUS pins"));
  return (levels & level_bit(pin % 8)) != 0;
}

Result<std::uint16_t> D2xxDevice::read_eeprom(std::uint32_t word_offset) {
  std::uint16_t word = 0;
  TRY(d2xx_result(library().read_eeprom(handle_.get(), word_offset, &word), "reading the EEPROM"));
  return word;
}

Result<void> D2xxDevice::ensure_sync_fifo() {
  constexpr std::uint8_t LATENCY_MS = 2;
  constexpr std::uint32_t TRANSFER_SIZE = 65536;
  constexpr std::uint32_t TIMEOUT_MS = 500;
  if (sync_fifo_ready_) return {};
  const FtdiStatus status = library().set_bit_mode(handle_.get(), ALL_DATA_PINS, MODE_SYNC_FIFO);
  TRY(d2xx_result(status, "installing the synchronous FIFO"));
  library().set_latency_timer(handle_.get(), LATENCY_MS);
  library().set_usb_parameters(handle_.get(), TRANSFER_SIZE, TRANSFER_SIZE);
  library().set_timeouts(handle_.get(), TIMEOUT_MS, TIMEOUT_MS);
  // Set only once the mode switch has succeeded; after a failure the next transfer tries again.
  sync_fifo_ready_ = true;
  return {};
}

}  // namespace korvane
