/*
 * Builds the device list with one row per serial: additions go through `push_device_row`, where
 * the first row for a serial wins.
 */
#include "device-hw/device_rows.h"

#include <algorithm>

namespace korvane {

// The pointer is into `rows`, so a later `push_back` may leave it dangling.
const HwDeviceRow* find_device_row(const DeviceRows& rows, std::string_view serial) {
  const auto row = std::ranges::find(rows, serial, &HwDeviceRow::serial);
  return row != rows.end() ? &*row : nullptr;
}

void push_device_row(DeviceRows& rows, std::string_view serial, std::string_view description) {
  if (find_device_row(rows, serial) != nullptr) return;
  rows.push_back({.serial = std::string(serial),
                  .description = std::string(description),
                  .model = std::string(DeviceModel::assumed_for(serial).model_id)});
}

void keep_family_rows(DeviceRows& rows, const DeviceRows& previous, DeviceFamily family) {
  for (const HwDeviceRow& row : previous) {
    // The model is worked out afresh from the serial, not copied.
    if (family_from_serial(row.serial) == family) push_device_row(rows, row.serial, row.description);
  }
}

}  // namespace korvane
