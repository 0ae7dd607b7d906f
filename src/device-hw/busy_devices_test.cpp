#include "device-hw/busy_devices.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

const std::string SERIAL = "7708018000001";

DeviceRows merged(DeviceRows rows, const DeviceRows& previous) {
  merge_busy_devices(rows, previous);
  return rows;
}

TEST(BusyDevices, StayListedWithTheirLastRowUntilEveryJobHasEnded) {
  const HwDeviceRow before{SERIAL, "tk810", "tk810", {ProbeModel::q410}, false};
  const HwDeviceRow after{SERIAL, "tk810", "tk810", {}, true};
  {
    const BusyDeviceMark job(SERIAL);
    EXPECT_EQ(merged({}, {}), (DeviceRows{{SERIAL, "", "tk810"}}));
    EXPECT_EQ(merged({}, {before}), DeviceRows{before});
    EXPECT_EQ(merged({after}, {before}), DeviceRows{after});
    std::ignore = BusyDeviceMark(SERIAL);
    EXPECT_EQ(merged({}, {before}), DeviceRows{after});
  }
  EXPECT_FALSE(is_device_busy(SERIAL));
  EXPECT_EQ(merged({}, {after}), DeviceRows());
}

}  // namespace
}  // namespace korvane
