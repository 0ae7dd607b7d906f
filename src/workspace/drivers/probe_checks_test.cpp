/*
 * Covers the probe checks without a device, mostly against one layout in which port A is empty and
 * port B carries a Q410. With nine channels to a probe, channels 0 to 8 are then dead, 9 to 17
 * live, and those from 18 on unknown. Refusals are matched by parts of their text, so a change of
 * wording there needs a change here.
 */
#include "workspace/drivers/probe_checks.h"

#include <cmath>

#include <gmock/gmock.h>

namespace korvane {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

const PluggedProbes ONLY_B = {std::nullopt, ProbeModel::q410};

std::string reason_of(const Result<void, StartFailure>& checked) { return checked ? "" : checked.error().reason; }

TEST(ProbeChecks, FindsTheChannelsThatKeepATriggerFromFiring) {
  using enum StepCell;
  // The rise on channel 2 is dead and the high on channel 9 is live. The second step of the
  // sequence below uses channel 2 again, which must still be listed once.
  const std::vector<StepCell> cells = {any, any, rise, any, any, any, any, any, any, high};
  const struct {
    TriggerDef trigger;
    std::vector<Channel> dead;
  } cases[] = {{EdgeTrigger{8, true}, {8}},   {EdgeTrigger{9, true}, {}},
               {EdgeTrigger{20, true}, {}},   {PulseTrigger{3, true}, {3}},
               {LogicTrigger{{3, 12}}, {}},   {LogicTrigger{{5, 3}}, {5, 3}},
               {ExtTrigger{true, false}, {}}, {StepsTrigger{{{cells}, {{low, any, fall}}}}, {0, 2}}};
  for (const auto& [trigger, dead] : cases) EXPECT_EQ(trigger_channels_without_probe(trigger, ONLY_B), dead);
}

TEST(ProbeChecks, RefusesOnlyAPlanThatCannotFire) {
  using enum TriggerSequence;
  const EdgeTrigger dead{0, true};
  const EdgeTrigger also_dead{1, true};
  const EdgeTrigger live{9, true};
  // One live side is enough for "or", whereas the cases after it have no way left to fire.
  EXPECT_TRUE(check_trigger_probes({dead, live, a_or_b}, ONLY_B));
  EXPECT_THAT(reason_of(check_trigger_probes({dead, also_dead, a_or_b}, ONLY_B)),
              HasSubstr("on CH A1, CH A2, and their probe is not connected. Those channels will never"));
  // Both sides are dead, yet only the first side's channel is named, unlike with "or" above.
  EXPECT_THAT(reason_of(check_trigger_probes({dead, also_dead, a_and_b}, ONLY_B)),
              HasSubstr("on CH A1, and its probe is not connected. That channel will never"));
  EXPECT_THAT(reason_of(check_trigger_probes({live, also_dead, a_then_b}, ONLY_B)), HasSubstr("on CH A2, and its"));
  // Only the second side is set here, and it is dead.
  EXPECT_FALSE(check_trigger_probes({.b = dead}, ONLY_B));
}

TEST(ProbeChecks, RefusesAProbeThatDoesNotFitTheRequest) {
  // Eleven pulls reach two channels into port B, which is why the last message names CH B1 and CH
  // B2 alone.
  CaptureRequest request{.pulls = std::vector<std::string>(11, "none"), .probes = {"Q412", "Q411"}};
  EXPECT_THAT(reason_of(check_probe_models(request, ONLY_B)),
              StartsWith("Probe B is configured as a Q411, but it carries a Q410."));
  // The same missing pulls are fine on a Q411.
  EXPECT_TRUE(check_probe_models(request, {std::nullopt, ProbeModel::q411}));
  EXPECT_THAT(reason_of(check_probe_models(request, {ProbeModel::unknown})),
              StartsWith("Probe A carries a probe this"));
  // With the model left open, the mismatch no longer hides the check of the pulls.
  request.probes[1] = "";
  EXPECT_THAT(reason_of(check_probe_models(request, ONLY_B)),
              StartsWith("CH B1, CH B2 asked to run with no input pull, which a Q410 cannot do"));
}

TEST(ProbeChecks, TakesAThresholdOnlyForAChannelOfAQ412) {
  // Nineteen thresholds cover both ports and one channel more, 18, whose port the request does not
  // name.
  CaptureRequest request{.channel_thresholds = std::vector<float>(19, 1.0F), .probes = {"Q410", "Q412"}};
  const struct {
    Channel channel;
    float volts;
    std::optional<std::uint16_t> millivolts;
  } cases[] = {{0, 2.5F, {}},     {9, 2.5F, 2500}, {10, 4.0F, 3000},  {11, -0.1F, {}},
               {12, -0.0001F, 0}, {13, NAN, {}},   {14, 0.0125F, 13}, {18, 2.5F, {}}};
  // Channels without a case keep 1.0, which the check of channel 17 relies on.
  for (const auto& [channel, volts, millivolts] : cases) request.channel_thresholds[channel] = volts;
  const auto thresholds = probe_threshold_millivolts(request);
  ASSERT_EQ(thresholds.size(), 19);
  for (const auto& [channel, volts, millivolts] : cases) EXPECT_EQ(thresholds[channel], millivolts) << channel;
  EXPECT_EQ(thresholds[17], 1000);

  // Names are compared by case: channel 0 now gets its threshold, while the lower-case name on
  // port B gives none.
  request.probes = {"Q412", "q412"};
  EXPECT_EQ(probe_threshold_millivolts(request)[0], 2500);
  EXPECT_EQ(probe_threshold_millivolts(request)[9], std::nullopt);
}

}  // namespace
}  // namespace korvane
