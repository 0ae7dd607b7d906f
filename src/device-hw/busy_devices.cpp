#include "device-hw/busy_devices.h"

#include <map>

#include "core/locked.h"

namespace korvane {
namespace {

struct BusyDevice {
  HwDeviceRow last_row;
  int marks = 0;
};

/// Never destroyed: the hot-plug monitor may still use it while the process ends.
Locked<std::map<std::string, BusyDevice>>& busy_devices() {
  static auto& by_serial = *new Locked<std::map<std::string, BusyDevice>>;
  return by_serial;
}

}  // namespace

BusyDeviceMark::BusyDeviceMark(std::string serial) : serial_(std::move(serial)) {
  const HwDeviceRow unlisted{.serial = serial_, .model = std::string(DeviceModel::assumed_for(serial_).model_id)};
  ++busy_devices().lock()->try_emplace(serial_, BusyDevice{unlisted}).first->second.marks;
}

BusyDeviceMark::~BusyDeviceMark() {
  const auto devices = busy_devices().lock();
  if (--devices->at(serial_).marks == 0) devices->erase(serial_);
}

bool is_device_busy(const std::string& serial) { return busy_devices().lock()->contains(serial); }

void merge_busy_devices(DeviceRows& rows, const DeviceRows& previous) {
  const auto devices = busy_devices().lock();
  for (auto& [serial, device] : *devices) {
    if (const HwDeviceRow* listed = find_device_row(rows, serial)) {
      device.last_row = *listed;
      continue;
    }
    const HwDeviceRow* earlier = find_device_row(previous, serial);
    if (earlier != nullptr && device.last_row.description.empty()) device.last_row = *earlier;
    rows.push_back(device.last_row);
  }
}

}  // namespace korvane
