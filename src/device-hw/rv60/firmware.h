#pragma once

#include "device-hw/firmware_bundle.h"

namespace korvane::rv60 {

Result<FirmwareCheck> read_rv60_firmware_version(const std::string& serial, const LoadedManifest& manifest);

FirmwareResult<void> update_rv60_firmware(const std::string& serial, const LoadedManifest& manifest,
                                          const FirmwareJob& job);

}  // namespace korvane::rv60
