#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/clock.h"
#include "core/result.h"

namespace korvane {

struct UsbSerialPort {
  std::string name;  ///< What opens it: "/dev/ttyACM0".
  std::string usb_serial;
};

/// The serial ports of the USB devices that have a serial number.
Result<std::vector<UsbSerialPort>> list_usb_serial_ports();

/// An open port that carries raw bytes: 115200 baud, 8 data bits, no parity, one stop bit, no flow control. Nobody
/// else can open it meanwhile. It is used by one thread at a time. Failures are the operating system's texts.
class SerialPort {
 public:
  /// None when somebody else holds the port.
  static Result<std::optional<SerialPort>> open(const std::string& name);

  SerialPort(SerialPort&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)), exclusive_(std::exchange(other.exclusive_, false)) {}
  ~SerialPort();

  /// Reads up to `into.size()` bytes and returns how many: 0 when none came within `timeout`.
  Result<std::size_t> read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout);
  /// Returns once all the bytes have gone out. Fails when the device takes none for some seconds.
  Result<void> write(ByteView bytes);
  /// Drops the bytes that have been received and not yet read.
  Result<void> discard_input();

 private:
  explicit SerialPort(int descriptor) : descriptor_(descriptor) {}

  Result<void> set_up_line();
  Result<bool> wait_for(short event, std::chrono::milliseconds timeout);
  Result<void> await_sent();
  std::unexpected<std::string> give_up_writing();

  int descriptor_;
  bool exclusive_ = false;
};

}  // namespace korvane
