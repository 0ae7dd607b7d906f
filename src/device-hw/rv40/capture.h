#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/rv40/device.h"

namespace korvane::rv40 {

/// Starts the capture's thread, which owns the device and closes it when the capture ends.
CaptureHandle start_rv40_capture(Rv40Device device, RvConfig config, TriggerCounter trigger_counter);

}  // namespace korvane::rv40
