// A device that a maintenance job works on stays listed while it drops off the bus and comes back. Any thread may
// call these.
#pragma once

#include "device-hw/device_rows.h"

namespace korvane {

/// Marks a device as busy for as long as it lives.
class [[nodiscard]] BusyDeviceMark {
 public:
  explicit BusyDeviceMark(std::string serial);
  BusyDeviceMark(const BusyDeviceMark&) = delete;
  BusyDeviceMark& operator=(const BusyDeviceMark&) = delete;
  ~BusyDeviceMark();

 private:
  std::string serial_;
};

bool is_device_busy(const std::string& serial);

/// Remembers the rows of the busy devices that are in `rows`, and appends the last known row of the others.
void merge_busy_devices(DeviceRows& rows, const DeviceRows& previous);

}  // namespace korvane
