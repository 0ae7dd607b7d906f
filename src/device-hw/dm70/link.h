#pragma once

#include <array>
#include <memory>

#include "core/platform/serial_port.h"
#include "device-hw/fpga_link.h"

namespace korvane::dm70 {

inline constexpr std::size_t CHANNEL_COUNT = 4;

struct Dm70Status {
  /// From the three bytes that answer a status query.
  static Dm70Status decode(std::span<const std::uint8_t, 3> answer);

  bool ready;  ///< The device has started up, and its sampling clock is locked.
  bool triggered;
  std::uint8_t firmware_version;
};

/// An open DM70: an FPGA behind a USB serial port. Commands go out on it, and answers and samples come in.
class Dm70Link final : public FpgaLink {
 public:
  explicit Dm70Link(SerialPort port) : port_(std::move(port)) {}

  Result<void> send_command(FpgaCommand command, std::uint32_t value) override;
  Result<void> send_command_batch(FpgaCommand command, std::span<const std::uint32_t> values) override;
  Result<std::uint8_t> exchange_flash_byte(std::uint8_t byte) override;
  Result<FpgaReadiness> await_ready(Clock::duration patience) override;

  /// Ends any command that an earlier user of the port left half sent, and drops what has come.
  Result<void> synchronise();
  Result<Dm70Status> read_status();

  /// All that has come, once that is `count` bytes or `patience` is used up.
  Result<Bytes> receive(std::size_t count, Clock::duration patience);
  Result<void> clear_input();
  /// Clears the input once the device has fallen quiet, or has had 5 s to.
  Result<void> purge();

 private:
  /// Sends a command that is answered with three bytes, and returns the last three that come; none when fewer do.
  Result<std::optional<std::array<std::uint8_t, 3>>> ask(FpgaCommand command, std::uint32_t value);
  /// Appends what the port has, and returns whether it had any.
  Result<bool> drain(Bytes& received);

  SerialPort port_;
};

/// Opens the port of the device, whatever state that is in.
Result<std::unique_ptr<Dm70Link>> open_dm70_link(const std::string& serial);

/// Opens a device that is ready to capture, rebooting it once if it is not.
Result<std::unique_ptr<Dm70Link>> open_dm70(const std::string& serial);

}  // namespace korvane::dm70
