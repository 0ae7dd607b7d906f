#include "device-hw/rv60/firmware.h"

#include "device-hw/flash_update.h"
#include "device-hw/rv60/device.h"

namespace korvane::rv60 {
namespace {

FlashDevice flash_device(const std::string& serial) {
  return {.driver = "rv60",
          .open = [serial] { return open_rv60(serial); },
          .erase_boot_sector = false,
          .pause_before_erase = 1s};
}

}  // namespace

Result<FirmwareCheck> read_rv60_firmware_version(const std::string& serial, const LoadedManifest& manifest) {
  return check_flash_firmware(flash_device(serial), manifest);
}

FirmwareResult<void> update_rv60_firmware(const std::string& serial, const LoadedManifest& manifest,
                                          const FirmwareJob& job) {
  return update_flash_firmware(flash_device(serial), manifest, job);
}

}  // namespace korvane::rv60
