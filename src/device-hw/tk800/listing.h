#pragma once

#include "device-hw/device_rows.h"

namespace korvane::tk800 {

/// Appends the TK800s on USB, with their probes and whether they are still starting. One that is busy or does not
/// answer keeps what `previous` says of it.
Result<void> list_tk800_devices(DeviceRows& rows, const DeviceRows& previous);

}  // namespace korvane::tk800
