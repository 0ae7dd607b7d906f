/*
 * Checks the path from a capture's settings to the device record and on to its bytes, including
 * how triggers are shared out among slots and groups. Expected values are written out in full, so
 * a change of layout or of group order shows up here. Groups are listed from the highest channels
 * down, which decides the indices in the tests with several groups.
 */
#include "device-hw/tk800/config.h"

#include <gmock/gmock.h>

#include "device-hw/tk800/config_payload.h"

namespace korvane::tk800 {
namespace {

// The edge trigger runs on the fast engine and the pulse trigger on the step engine, which the
// slot tests below depend on.
const EdgeTrigger EDGE{.channel = 5, .rising = true};
const PulseTrigger PULSE{.channel = 1, .high = true};

Result<Tk800DeviceConfig> with_trigger(TriggerPlan plan, std::size_t group_count) {
  // 125 MHz is the base rate divided by 8, so the rate is accepted and an error can come from the
  // trigger.
  return build_device_config({.trigger = std::move(plan), .sample_rate = 125'000'000}, group_count);
}

TEST(Tk800Config, TakesOnlyWholeFractionsOfTheBaseRate) {
  // The dividers are 1, 3, 200 and 255, the largest. 1 GHz divides evenly by neither 3 nor 255,
  // and the rate rounded down is the one accepted.
  for (const std::uint32_t rate : {1'000'000'000, 333'333'333, 5'000'000, 3'921'568}) {
    EXPECT_TRUE(build_device_config({.sample_rate = rate}, 1)) << rate;
  }
  // In turn: zero, a divider of 256, a rate between two dividers, and one above the base rate.
  for (const std::uint32_t rate : {0, 3'906'250, 300'000'000, 2'000'000'000}) {
    EXPECT_EQ(build_device_config({.sample_rate = rate}, 1).error(),
              fmt::format("unsupported sample rate {} Hz (must be 1 GHz / n, n ≤ 255)", rate));
  }
}

TEST(Tk800Config, SplitsTheCaptureAtItsTrigger) {
  const struct {
    TriggerDef trigger;
    Sample samples;
    float share;
    Sample before;
    Sample after;
  } cases[] = {{{}, 20'000'000, 0.5, 10'000, 19'990'000},
               {{}, 100'000, 0.5, 5'000, 95'000},
               {{}, 1, 0.5, 0, 1},
               {EDGE, 1'000'000, 0.5, 500'000, 500'000},
               {EDGE, 1'000'000, 0.02, 19'999, 900'000},
               {EDGE, 1'000'000, 0.95, 899'999, 100'001}};
  // The first three have no trigger, so the share of 0.5 plays no part, and a single sample goes
  // after. In the fifth the two parts add up to 919,999 of 1,000,000, since no more than nine
  // tenths may follow a trigger.
  for (const auto& [trigger, samples, share, before, after] : cases) {
    const Tk800Config config{.trigger = {.a = trigger}, .samples = samples, .pre_trigger = share};
    EXPECT_EQ(std::pair(config.samples_before(), config.samples_after()), std::pair(before, after));
  }
}

TEST(Tk800Config, HasTheControllersLayout) {
  // Values are chosen to differ from the defaults where possible: 0x4B0 is a threshold of 1200 mV
  // for the first bank, while the second falls back to half of 3300, which is 1650 or 0x672. Clock
  // channel 17 lies in bank 1. Of 1000 samples, 900 (0x384) follow the trigger.
  Tk800Config config{.trigger = {.a = EDGE, .b = ExtTrigger{false, true}, .sequence = TriggerSequence::b_then_a},
                     .bank_thresholds = {0x4B0},
                     .pulls = {Pull::up, Pull::none},
                     .state_clock = StateClock{17, ClockEdge::falling},
                     .samples = 1000,
                     .sample_rate = 5'000'000};
  Tk800DeviceConfig device = build_device_config(config, 1).value();
  // The generator's fields are set by hand, as build_device_config leaves them at their defaults.
  device.groups[0].idle_levels = 0x20001;
  device.groups[0].banks[1].gen_clock = 0x0102;
  device.groups[0].banks[1].drive[8] = Drive::open_drain;
  // clang-format off
  const Bytes banks = {
      1, 0xB0, 0x04, 0xE4, 0x0C,  1, 2, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0,
      1, 0x72, 0x06, 0xE4, 0x0C,  0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 2};
  const Bytes clock_and_trigger = {
      1, 2, 1,
      2,  1, 0x80, 0xB2, 0xE6, 0x0E, 0,  1, 0x80, 0xB2, 0xE6, 0x0E, 0,
      1, 0, 1, 0, 0,  0xDF, 0xFF, 0xFF, 0xFF,  0x20, 0, 0, 0,
      1, 1, 0, 0, 0,  0xFF, 0xFF, 0xFF, 0xFF,  0, 0, 0, 0,
      1, 1, 2, 0};
  const Bytes generator = {2, 0, 1, 1,  1, 0, 2, 0,  0, 1,  0, 0, 0, 0, 0, 0, 0, 0,  2, 1, 0, 0, 0, 0, 0, 0};
  const Bytes header = {
      3,  0x40, 0x4B, 0x4C, 0,  0xE8, 3, 0, 0, 0, 0, 0, 0,  0x84, 3, 0, 0, 0, 0, 0, 0,  0, 0,
      1, 1, 0, 0,  0xE8, 3,  0,  0xDD, 0xCC, 0xBB, 0xAA};
  // clang-format on
  Bytes whole = {2, 2};
  for (const Bytes& block : {banks, clock_and_trigger, generator, Bytes{0}, header}) append(whole, block);
  EXPECT_EQ(encode_tk800_config(device), whole);
  // The same blocks in the other order: the generator's settings go before the banks.
  Bytes settings = generator;
  append(settings, banks);
  EXPECT_EQ(encode_generator_settings(device), settings);
}

TEST(Tk800Config, ListsTheHighestChannelsFirst) {
  // The 99 pulls are more than the 54 channels of three groups, and those beyond are ignored. The
  // threshold of 3500 is cut to 3000.
  Tk800Config config{.bank_thresholds = {1200, 3500}, .pulls = std::vector<Pull>(99), .sample_rate = 5'000'000};
  // Channel 20 is channel 2 of the middle group: 20 - 18 = 2.
  config.pulls[20] = Pull::up;
  EXPECT_TRUE(build_device_config(config, 3)->groups[2].master);

  // Channel 27 is in the middle group as well, and 27 % 18 / 9 = 1 gives its bank.
  config.state_clock = {27, ClockEdge::rising};
  const auto groups = build_device_config(config, 3)->groups;
  EXPECT_EQ(std::tuple(groups[2].banks[0].threshold, groups[2].banks[1].threshold, groups[0].banks[0].threshold),
            std::tuple(1200, 3000, 1650));
  EXPECT_EQ(groups[1].banks[0].pull[2], Pull::up);
  EXPECT_EQ(std::tuple(groups[0].master, groups[1].master, groups[2].master), std::tuple(false, true, false));
  EXPECT_EQ(groups[1].clock_bank, 1);
  EXPECT_EQ(build_device_config(config, 1).error(), "state clock channel 27 out of range (device has 18)");
}

TEST(Tk800Trigger, AFastTriggerTakesSlotA) {
  // The edge is trigger B but needs the fast engine, so it moves to slot A and the pulse to slot
  // B. The order is turned round with them, so the pulse still has to come first.
  const auto group = with_trigger({PULSE, EDGE, TriggerSequence::a_then_b}, 1)->groups[0];
  EXPECT_EQ(std::tuple(group.slots[0].fast_used, group.slots[0].fast.mask), std::tuple(true, 0xFFFF'FFDF));
  EXPECT_EQ(std::tuple(group.slots[1].fast_used, group.slots[1].stage.words.size()), std::tuple(false, 3));
  EXPECT_EQ(group.order, TriggerSequence::b_then_a);

  const auto alone = with_trigger({.b = EDGE}, 1)->groups[0];
  EXPECT_TRUE(alone.slots[0].fast_used);
  EXPECT_EQ(alone.order, TriggerSequence::a_and_b);
}

TEST(Tk800Trigger, EachGroupWatchesItsOwnChannels) {
  // Channel 20 clears bit 2 of the mask in group 0, and channel 0 clears bit 0 in group 1. Each
  // group thus ignores all but its own channel.
  const auto logic = with_trigger({.a = LogicTrigger{{0, 20}}, .b = EDGE}, 2)->groups;
  EXPECT_EQ(std::pair(logic[0].slots[0].fast.mask, logic[1].slots[0].fast.mask), std::pair(0xFFFF'FFFB, 0xFFFF'FFFE));
  EXPECT_TRUE(logic[0].slots[0].fast.skip_level);
  EXPECT_FALSE(logic[1].slots[1].fast_used) << "a TK820 has no trigger B";

  const auto external = with_trigger({.a = ExtTrigger{true, true}}, 3)->groups;
  EXPECT_TRUE(external[0].slots[0].fast.ext_enable);
  EXPECT_FALSE(external[2].slots[0].fast.ext_enable);
}

TEST(Tk800Trigger, RefusesWhatTheDeviceCannotWatch) {
  // 36 is the first channel past two groups. The logic trigger also names channel 35, which
  // exists: one channel out of range is enough for a refusal.
  for (const TriggerDef& trigger :
       std::vector<TriggerDef>{EdgeTrigger{36, true}, LogicTrigger{{35, 36}}, PulseTrigger{36, true}}) {
    EXPECT_EQ(with_trigger({.a = trigger}, 2).error(),
              "trigger config: trigger channel 36 out of range (device has 36)");
  }
  EXPECT_EQ(with_trigger({.a = LogicTrigger{}}, 1).error(), "trigger config: logic trigger needs at least one channel");
}

}  // namespace
}  // namespace korvane::tk800
