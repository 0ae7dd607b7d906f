// Firmware status and update of a device of any family. Both block, and hold the device meanwhile.
#pragma once

#include "device-hw/firmware_bundle.h"

namespace korvane {

FirmwareResult<FirmwareCheck> device_firmware_status(DeviceFamily family, const std::string& serial);

/// `device_firmware_status` with retries, and with its failure put as the user reads it.
Result<FirmwareCheck> query_firmware_status(const std::string& serial);

/// No device is contacted before the whole bundle of its family has loaded.
FirmwareResult<void> update_device_firmware(DeviceFamily family, const std::string& serial, const FirmwareJob& job);

}  // namespace korvane
