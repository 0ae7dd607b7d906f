// What each model offers.
#pragma once

#include <cstdint>
#include <span>

#include "device/family.h"
#include "protocol/capabilities.h"

namespace korvane {

DeviceCaps caps_for_model(const DeviceModel& model);

/// The rates that the model samples at, fastest first.
std::span<const std::uint64_t> sample_rates(const DeviceModel& model);

/// The fastest of the model's rates that is not above `wanted`, else its slowest.
std::uint64_t offered_rate(const DeviceModel& model, std::uint64_t wanted);

/// The limits of the family's sequential trigger engine.
TrigTiming trig_timing(DeviceFamily family);

}  // namespace korvane
