// Finding the connected devices of every family, for the hot-plug monitor.
#pragma once

#include <optional>

#include "device-hw/device_rows.h"

namespace korvane {

/// Loads the FT601 libraries, and logs which there are.
void log_bridge_libraries();

/// The devices that are connected or busy, family by family. None while an FT601 is open, which a listing would
/// disturb, and when no D3XX library could list: the previous list then stands whole. Any other family that cannot be
/// listed is logged, and does not keep the others from being listed.
std::optional<DeviceRows> list_connected_devices(const DeviceRows& previous);

/// The rows of a list such as "7707250000001,7708018000001:TK810": serials, each with an optional description.
DeviceRows parse_simulated_devices(std::string_view list);

}  // namespace korvane
