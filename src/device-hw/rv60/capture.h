#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/rv60/config.h"
#include "device-hw/rv60/device.h"

namespace korvane::rv60 {

/// Starts the capture's thread, which owns the device and closes it when the capture ends.
CaptureHandle start_rv60_capture(std::unique_ptr<Rv60Device> device, RvConfig config, TriggerCounter trigger_counter);

}  // namespace korvane::rv60
