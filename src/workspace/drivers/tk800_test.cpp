/*
 * Checks how the thresholds of a capture request arrive in the TK800 configuration, per bank and
 * per channel, without opening a device.
 */
#include "workspace/drivers/tk800.h"

#include <gmock/gmock.h>

#include "device/demo.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

using testing::ElementsAre;

TEST(Tk800Request, GivesTheThresholdsOfItsProbesAndBanksToTheConfiguration) {
  CaptureJob job{.workspace = std::make_shared<Workspace>(1, demo_model("tkd810"), SampleSettings{1000, 1'000'000}),
                 .model = DeviceModel::from_id("tk810")};
  job.request.logic_levels = {1.8F, 2.2F};
  job.request.probes = {"Q410", "Q412"};
  // Channels 0 to 8 ask for 1.0 V and are expected to get no threshold of their own. Channel 9
  // gets 2500 from its 2.5 V, and the negative voltage of channel 10 counts as none.
  job.request.channel_thresholds = std::vector<float>(11, 1.0F);
  job.request.channel_thresholds[9] = 2.5F;
  job.request.channel_thresholds[10] = -0.1F;

  const tk800::Tk800Config config = tk800_config_of(job);
  EXPECT_THAT(config.bank_thresholds, ElementsAre(1800, 2200));
  std::vector<std::optional<std::uint16_t>> expected(9);
  expected.insert(expected.end(), {2500, std::nullopt});
  EXPECT_EQ(config.channel_thresholds, expected);
}

}  // namespace
}  // namespace korvane
