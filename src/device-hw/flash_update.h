// The firmware status and update of the devices whose FPGA boots from an SPI flash.
#pragma once

#include <memory>

#include "device-hw/firmware_bundle.h"
#include "device-hw/fpga_link.h"

namespace korvane {

/// One such device, and where its family differs from the others.
struct FlashDevice {
  std::string_view driver;  ///< Begins the log lines: "rv60".
  std::function<Result<std::unique_ptr<FpgaLink>>()> open;
  bool erase_boot_sector;  ///< Whether a missing boot block's sector is erased before the block is restored.
  std::chrono::milliseconds pause_before_erase;
};

Result<FirmwareCheck> check_flash_firmware(const FlashDevice& device, const LoadedManifest& manifest);

/// Writes the first image that is newer than the device's, or the very first one when forced, and restarts the device
/// on it. Nothing is erased before the image is known to fit and the recovery firmware to be reachable.
FirmwareResult<void> update_flash_firmware(const FlashDevice& device, const LoadedManifest& manifest,
                                           const FirmwareJob& job);

}  // namespace korvane
