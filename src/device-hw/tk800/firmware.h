// The controller cannot hand its images back. So each has a file "<name>.hash" beside it with its SHA-256, written
// only once the image has been verified, and the checksum of that small file tells which image the device holds.
#pragma once

#include "device-hw/firmware_bundle.h"

namespace korvane::tk800 {

FirmwareResult<FirmwareCheck> check_tk800_images(const std::string& serial, const LoadedManifest& manifest);

/// Writes the images that the device lacks, restarts it, and waits until its cores run.
FirmwareResult<void> update_tk800_firmware(const std::string& serial, const LoadedManifest& manifest,
                                           const FirmwareJob& job);

}  // namespace korvane::tk800
