#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/tk800/config.h"
#include "device-hw/tk800/device.h"

namespace korvane::tk800 {

/// Reads every bridge of a device that has triggered, and has a lane for each parse what it sends. Returns when all
/// groups have their samples, when the capture is stopped, or at the first failure; what came until then is kept.
Result<void> distribute_tk800_streams(const Tk800Device& device, const Tk800Config& config, const CaptureRun& run);

}  // namespace korvane::tk800
