#pragma once

#include "device-hw/device_rows.h"

namespace korvane::rv60 {

/// Appends the RV60s that the D3XX libraries see. False when there are libraries and none of them could list, so that
/// nothing is known of any device.
bool list_rv60_devices(DeviceRows& rows);

}  // namespace korvane::rv60
