#pragma once

#include "device-hw/tk800/config.h"

namespace korvane::tk800 {

/// Whether a device of this many groups has an engine for trigger B. The others ignore it.
constexpr bool has_trigger_b(std::size_t group_count) { return group_count == 1; }

/// Fills both trigger slots of every group, and sets the external trigger input.
Result<void> encode_tk800_trigger(const TriggerPlan& plan, Tk800DeviceConfig& device);

}  // namespace korvane::tk800
