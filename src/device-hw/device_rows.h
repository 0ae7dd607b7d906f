// The list of connected devices, as the families' listings build it.
#pragma once

#include <string_view>
#include <vector>

#include "device/family.h"
#include "protocol/devices.h"

namespace korvane {

using DeviceRows = std::vector<HwDeviceRow>;

/// Null when no row has the serial.
const HwDeviceRow* find_device_row(const DeviceRows& rows, std::string_view serial);

/// Appends a row with the model of its serial, unless that serial has one already.
void push_device_row(DeviceRows& rows, std::string_view serial, std::string_view description);

/// Carries a family's rows over from the previous list, for when its devices cannot be listed now.
void keep_family_rows(DeviceRows& rows, const DeviceRows& previous, DeviceFamily family);

}  // namespace korvane
