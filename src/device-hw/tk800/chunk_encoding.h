// A pattern chunk as the device takes it: its steps for each bridge, and its outputs' settings in the configuration.
#pragma once

#include "core/bytes.h"
#include "device-hw/tk800/config.h"
#include "oci/chunk.h"

namespace korvane::tk800 {

/// What is written to the bridge of the group that begins at `first_channel`. There are at most 65,536 steps.
Bytes encode_tk800_chunk(const oci::OciSteps& steps, std::size_t first_channel);

/// The chunk has settings for every channel of the device.
void set_outputs(Tk800DeviceConfig& config, const oci::OciChunk& chunk);

}  // namespace korvane::tk800
