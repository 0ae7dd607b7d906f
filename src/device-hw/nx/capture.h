#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/nx/device.h"

namespace korvane::nx {

/// Starts the capture's thread, which owns the device and closes it when the capture ends. In a mixed run the
/// generator plays `pattern` meanwhile.
CaptureHandle start_nx_capture(NxDevice device, NxConfig config, TriggerCounter trigger_counter, Bytes pattern);

}  // namespace korvane::nx
