// The RV60 and the DM70 run kindred FPGA designs. This is the command set that they share, whatever carries it.
#pragma once

#include <span>

#include "core/clock.h"
#include "core/result.h"
#include "device-hw/stagetrig.h"

namespace korvane {

enum class FpgaCommand : std::uint8_t {
  mode = 1,
  inputs = 2,  ///< RV60 only.
  status = 2,  ///< DM70 only.
  rate_divider = 3,
  thresholds = 4,
  trigger_sizes = 5,
  trigger_table = 6,
  trigger_a_divider = 7,
  trigger_b_divider = 8,
  acquisition = 9,
  flash_bus = 10,
  flash_byte = 11,
  reboot = 12,
  stream = 13,  ///< DM70 only.
};

// The values of `FpgaCommand::acquisition`.
inline constexpr std::uint32_t ACQUISITION_STOP = 0;
inline constexpr std::uint32_t ACQUISITION_START = 1;
inline constexpr std::uint32_t ACQUISITION_ENABLE_TRIGGER = 3;

// The values of `FpgaCommand::flash_bus`. With the last two the host has the configuration flash.
inline constexpr std::uint32_t FLASH_BUS_TO_FPGA = 1;
inline constexpr std::uint32_t FLASH_BUS_SELECT = 2;
inline constexpr std::uint32_t FLASH_BUS_DESELECT = 3;

/// The command in bits 24 to 31, its value below.
constexpr std::uint32_t fpga_command_word(FpgaCommand command, std::uint32_t value) {
  return std::uint32_t{std::to_underlying(command)} << 24 | (value & 0xFFFFFF);
}

inline constexpr std::string_view NOT_RESPONDING = "device not responding";

struct FpgaReadiness {
  bool clock_locked = false;
  std::uint8_t firmware_version = 0;
  bool answered = true;  ///< A device that never did is not locked, and its version is unknown.
};

/// An open device, used by one thread at a time. Destroying it closes the device.
class FpgaLink {
 public:
  virtual ~FpgaLink() = default;

  virtual Result<void> send_command(FpgaCommand command, std::uint32_t value) = 0;
  /// One command for each value, all in one transfer.
  virtual Result<void> send_command_batch(FpgaCommand command, std::span<const std::uint32_t> values) = 0;
  /// Shifts a byte out to the configuration flash, and returns the one shifted in.
  virtual Result<std::uint8_t> exchange_flash_byte(std::uint8_t byte) = 0;
  /// Waits up to `patience` for the clock to lock. It is no failure when it does not.
  virtual Result<FpgaReadiness> await_ready(Clock::duration patience) = 0;
};

/// The value of `FpgaCommand::rate_divider`. Fails for a rate that the device cannot make.
Result<std::uint32_t> fpga_rate_divider(std::uint32_t sample_rate);

/// The setting of the threshold converter for a logic level.
std::uint8_t fpga_threshold_code(std::uint16_t millivolts);

/// The share of the device's memory that is kept for the time before the trigger, in 255ths.
std::uint8_t fpga_pretrigger_code(float position, bool has_trigger);

/// Leaves in every entry of both engines' tables a step that has only its level flag.
Result<void> clear_fpga_trigger_tables(FpgaLink& link);

/// Sends both engines' step words, then their counts with the pre-trigger code, then their clock dividers.
Result<void> upload_fpga_triggers(FpgaLink& link, const stagetrig::TrigProgram& a, const stagetrig::TrigProgram& b,
                                  std::uint8_t pretrigger_code);

}  // namespace korvane
