#include "device-hw/ftdi.h"

#include <gtest/gtest.h>

#include "device-hw/d3xx.h"

namespace korvane {
namespace {

TEST(OpenDevices, LetsEachDeviceBeOpenOnce) {
  OpenDevices devices;
  int opens = 0;
  const auto open = [&] {
    ++opens;
    return Result<void>();
  };
  EXPECT_EQ(devices.open("1", [] { return fail("unplugged"); }).error(), "unplugged");
  EXPECT_TRUE(devices.open("1", open));
  EXPECT_EQ(devices.open("1", open).error(), "device 1 is already open");
  EXPECT_EQ(devices.open({"2\0\"", 3}, open).error(), R"(device not found: invalid serial "2\x00\"")");
  EXPECT_EQ(opens, 1);
  devices.close("1", [] {});
  EXPECT_TRUE(devices.empty());
}

TEST(Ftdi, TextsEndAtTheirNulOrWithTheirBuffer) {
  EXPECT_EQ(ftdi_text(std::array{'a', '\0', 'b'}), "a");
  EXPECT_EQ(ftdi_text(std::array{'a', '\xFF'}), "a\uFFFD");
}

TEST(D3xx, ReadsStreamsInWholeUnitsWithinTheCeiling) {
  EXPECT_EQ(d3xx_stream_read_size(5), 128);
  EXPECT_EQ(d3xx_stream_read_size(1000), 896);
  EXPECT_EQ(d3xx_stream_read_size(160'000'000), 128'000'000);
}

}  // namespace
}  // namespace korvane
