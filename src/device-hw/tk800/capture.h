#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/tk800/config.h"
#include "device-hw/tk800/device.h"
#include "oci/player.h"

namespace korvane::tk800 {

/// Starts the capture's thread, which owns the device from then on. With a `generator_job`, the device is armed only
/// once the generator runs.
CaptureHandle start_tk800_capture(Tk800Device device, Tk800Config config, TriggerCounter trigger_counter,
                                  oci::GeneratorJob generator_job = nullptr);

}  // namespace korvane::tk800
