// The families behind D2XX bridges. While any of their devices is open, their rows are those of `previous`. Without
// the library they have none, which is logged once.
#pragma once

#include "device-hw/device_rows.h"

namespace korvane {

Result<void> list_rv40_devices(DeviceRows& rows, const DeviceRows& previous);
Result<void> list_nx_devices(DeviceRows& rows, const DeviceRows& previous);

}  // namespace korvane
