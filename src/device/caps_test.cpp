#include "device/caps.h"

#include <gmock/gmock.h>

namespace korvane {
namespace {

using testing::ElementsAre;

DeviceCaps caps_of(std::string_view model_id) { return caps_for_model(*DeviceModel::from_id(model_id)); }

TEST(DeviceModel, IsKnownByTheHeadOfItsSerial) {
  const std::pair<const char*, const char*> cases[] = {
      {"770725", "rv60"},  {"77072509", "rv60"}, {"77072510", "rv60e"}, {"7707211", "rv40e"}, {"7706250x", "dm70"},
      {"7706020", "nx25"}, {"7708036", "tk820"}, {"770801", ""},        {"7706999", ""},      {"", ""}};
  for (const auto& [serial, model_id] : cases) {
    const DeviceModel* model = DeviceModel::from_serial(serial);
    EXPECT_EQ(model ? model->model_id : "", model_id) << serial;
  }
}

TEST(DeviceCaps, FitsARateDownToAnOfferedOne) {
  const struct {
    const char* model;
    std::uint64_t wanted, offered;
  } cases[] = {{"tk810", 300'000'000, 250'000'000},
               {"tk810", 7'000'000, 5'000'000},
               {"rv40", 1, 200'000'000},
               {"dm70", 6'250'000, 6'250'000},
               {"dm70", 6'249'999, 2'500'000},
               {"nx50", 30'000'000, 25'000'000},
               {"nx50", UINT64_MAX, 50'000'000},
               {"nx200", 0, 10'000}};
  for (const auto& [model, wanted, offered] : cases) {
    EXPECT_EQ(offered_rate(*DeviceModel::from_id(model), wanted), offered) << model << " " << wanted;
  }
}

TEST(DeviceCaps, ListsFollowTheModel) {
  EXPECT_THAT(caps_of("nx25").sample_depths,
              ElementsAre(1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 256000));
  EXPECT_EQ(caps_of("nx25").sample_rates.size(), 9);
  EXPECT_EQ(caps_of("dm70").sample_depths.size(), 19);
  EXPECT_THAT(caps_of("dm70").logic_level_groups, ElementsAre("CH1 to CH4"));
  EXPECT_THAT(caps_of("rv60").logic_level_groups, ElementsAre("CH1 to CH3", "CH4 to CH6", "CH7 to CH9"));
  EXPECT_TRUE(caps_of("rv60").industrial_inputs.empty());
  EXPECT_EQ(caps_of("rv40e").industrial_inputs.at(3), (IndustrialInput{3, "RS485 2", true}));
  EXPECT_THAT(caps_of("tk830").state_clock_channels, ElementsAre(8, 17, 26, 35, 44, 53));
  EXPECT_EQ(caps_of("tk830").probes.back(), "Probe F");
  EXPECT_EQ(caps_of("rv40").trig_timing.min_clock_hz, 3051);
}

}  // namespace
}  // namespace korvane
