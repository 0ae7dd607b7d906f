#pragma once

#include <array>

#include "device-hw/d3xx_device.h"
#include "device-hw/fpga_link.h"

namespace korvane::rv60 {

inline constexpr std::size_t CHANNEL_COUNT = 9;

/// The status that the FPGA shifts out over the bridge's GPIO pins.
struct GpioStatusWord {
  static GpioStatusWord decode(std::uint64_t word);

  std::uint8_t flash_answer;  ///< The last byte shifted in from the configuration flash.
  std::uint8_t software_version;
  std::uint8_t hardware_version;
  bool clock_locked;
  bool triggered;
  std::uint64_t available_bytes;  ///< Of the sample stream, in whole units of 4 MiB.
  std::array<bool, 4> memory_bank_ok;
};

/// An open RV60: an FPGA behind one FT601. Commands go out on its pipe, and samples come in.
class Rv60Device final : public FpgaLink {
 public:
  explicit Rv60Device(D3xxDevice bridge) : bridge_(std::move(bridge)) {}

  Result<void> send_command(FpgaCommand command, std::uint32_t value) override;
  Result<void> send_command_batch(FpgaCommand command, std::span<const std::uint32_t> values) override;
  Result<std::uint8_t> exchange_flash_byte(std::uint8_t byte) override;
  Result<FpgaReadiness> await_ready(Clock::duration patience) override;

  /// Takes at least 25 ms since the previous one.
  Result<GpioStatusWord> read_gpio_status();
  /// Reads the status until the clock is locked or `patience` is used up, and returns the last one.
  Result<GpioStatusWord> wait_gpio_status(Clock::duration patience);

  D3xxDevice& bridge() { return bridge_; }

 private:
  Result<std::uint64_t> shift_status_in();

  D3xxDevice bridge_;
  /// None until the pins are set up.
  std::optional<Clock::time_point> last_status_read_;
};

Result<std::unique_ptr<Rv60Device>> open_rv60(const std::string& serial);

}  // namespace korvane::rv60
