/*
 * Checks or updates the firmware of the DM70 with the given serial, going by a loaded manifest.
 */
#pragma once

#include "device-hw/firmware_bundle.h"

namespace korvane::dm70 {

Result<FirmwareCheck> read_dm70_firmware_version(const std::string& serial, const LoadedManifest& manifest);

FirmwareResult<void> update_dm70_firmware(const std::string& serial, const LoadedManifest& manifest,
                                          const FirmwareJob& job);

}  // namespace korvane::dm70
