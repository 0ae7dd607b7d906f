#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/tk800/generator.h"

namespace korvane::tk800 {

/// Feeds the pattern generator, on a thread of its own, until it has no more chunks or the capture stops.
using GeneratorJob = std::move_only_function<void(Tk800GenContext&)>;

/// Starts the capture's thread, which owns the device from then on. With a `generator_job`, the device is armed only
/// once the generator runs.
CaptureHandle start_tk800_capture(Tk800Device device, Tk800Config config, TriggerCounter trigger_counter,
                                  GeneratorJob generator_job = nullptr);

}  // namespace korvane::tk800
