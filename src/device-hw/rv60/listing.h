#pragma once

#include "device-hw/device_rows.h"

namespace korvane::rv60 {

/// Appends the RV60s that the D3XX libraries see; those of `previous` when none of the libraries can tell.
Result<void> list_rv60_devices(DeviceRows& rows, const DeviceRows& previous);

}  // namespace korvane::rv60
