/*
 * Describes the DM70 to the shared flash routines, which do the version check and the update.
 */
#include "device-hw/dm70/firmware.h"

#include "device-hw/dm70/link.h"
#include "device-hw/flash_update.h"

namespace korvane::dm70 {
namespace {

FlashDevice flash_device(const std::string& serial) {
  return {.driver = "dm70",
          .open = [serial] { return open_dm70_link(serial); },
          .erase_boot_sector = true,
          .pause_before_erase = 100ms};
}

}  // namespace

Result<FirmwareCheck> read_dm70_firmware_version(const std::string& serial, const LoadedManifest& manifest) {
  return check_flash_firmware(flash_device(serial), manifest);
}

FirmwareResult<void> update_dm70_firmware(const std::string& serial, const LoadedManifest& manifest,
                                          const FirmwareJob& job) {
  return update_flash_firmware(flash_device(serial), manifest, job);
}

}  // namespace korvane::dm70
