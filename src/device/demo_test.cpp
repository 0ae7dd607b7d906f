/*
 * Checks the demo models and the captures played from them. Each capture test starts one through a
 * handle and then follows its shared status, since the signals arrive while the test goes on. The
 * stores are examined after the state has become done, when their contents no longer race with the
 * play. Stopping goes through the handle's flag, which a signal source also receives.
 */
#include "device/demo.h"

#include <gmock/gmock.h>

#include "support/eventually.h"
#include "support/stores.h"

namespace korvane {
namespace {

using BuiltSignals = std::vector<std::optional<LevelChanges>>;

const DemoModel& small_model() { return *demo_model("nx25"); }

// Gives the result of the wait instead of asserting it, so callers wrap it in ASSERT_TRUE and
// leave before reading stores that are still filling.
bool reaches(const CaptureHandle& capture, CaptureState state) {
  return eventually([&] { return capture.status->state == state; });
}

TEST(DemoModel, IsFoundByItsExactId) {
  EXPECT_EQ(demo_model("nx25")->display_name, "NX25 (demo)");
  EXPECT_EQ(demo_model("NX25"), nullptr);
  EXPECT_EQ(demo_model("nx"), nullptr);
}

TEST(DemoModel, NamesAndColorsItsChannelsByGroup) {
  // Channels count from 0, while labels count from 1 in groups of nine: 48 / 9 is 5, the letter F,
  // and 48 % 9 + 1 is 4, hence "CH F4".
  const struct {
    const char* id;
    std::size_t count;
    std::size_t channel;
    const char* description;
  } cases[] = {
      {"dm70", 4, 2, "I2C SCL|#D80000|CH3"},
      {"rv40", 9, 8, "CLK ½Fs|#DEDEDE|CH9"},
      {"tkd810", 18, 9, "G2 UART TX|#AA5500|CH B1"},
      {"tkd830", 54, 48, "G6 SPI CLK|#E6E600|CH F4"},
  };
  for (const auto& [id, count, channel, description] : cases) {
    const auto channels = demo_channel_list(*demo_model(id));
    EXPECT_EQ(demo_model(id)->channel_count(), count);
    // Asserted, not expected, because the index below would otherwise run past a list that is too
    // short.
    ASSERT_EQ(channels.size(), count);
    const ChannelDesc& desc = channels[channel];
    EXPECT_EQ(desc.name + "|" + desc.color + "|" + desc.ch_label, description);
  }
}

TEST(DemoCapture, TheSeedFixesTheSignals) {
  const auto capture = start_demo_capture(small_model(), 42, 2'000'000, {}, 0ms);
  ASSERT_TRUE(reaches(capture, CaptureState::done));
  EXPECT_EQ(capture.status->progress, 2'000'000);
  std::vector<std::array<Sample, 3>> summaries;
  for (const TrsStorePtr& store : capture.stores) {
    const auto edges = edges_of(store);
    EXPECT_GT(edges.front(), 0) << "the level at sample 0 is no edge";
    summaries.push_back({std::ssize(edges), edges.at(1), edges.back()});
    EXPECT_EQ(store->snapshot()->end_sample, 2'000'000);
    EXPECT_EQ(store->generation(), 81);
  }
  // One row per channel: number of edges, second edge, last edge. A change to how a seed becomes
  // signals changes these numbers.
  EXPECT_EQ(summaries,
            (decltype(summaries){{397, 813, 1991234}, {405, 658, 1978752}, {394, 526, 1996382}, {393, 384, 1976615}}));
}

TEST(DemoCapture, BuiltSignalsReplaceSynthesisedOnes) {
  const auto source = [](const std::atomic<bool>&) {
    // The entries go by channel. An empty list gives a constant low, nullopt keeps the synthesised
    // signal, and the fifth entry has no channel among the four.
    return BuiltSignals{LevelChanges{{0, true}, {300, false}}, LevelChanges{},
                        LevelChanges{{500, false}, {1000, true}, {1001, false}}, std::nullopt, LevelChanges{{1, true}}};
  };
  const auto plain = start_demo_capture(small_model(), 7, 1000, {}, 0ms);
  const auto built = start_demo_capture(small_model(), 7, 1000, source, 0ms);
  ASSERT_TRUE(reaches(plain, CaptureState::done) && reaches(built, CaptureState::done));
  EXPECT_EQ(transitions_of(built.stores[0]), (LevelChanges{{0, true}, {300, false}}));
  EXPECT_EQ(transitions_of(built.stores[1]), (LevelChanges{{0, false}}));
  // The first change falls at 500, so the level before it is high from 0. The change at 1000, the
  // capture's length, stays, and the one at 1001 is dropped.
  EXPECT_EQ(transitions_of(built.stores[2]), (LevelChanges{{0, true}, {500, false}, {1000, true}}));
  EXPECT_EQ(transitions_of(built.stores[3]), transitions_of(plain.stores[3]));
}

TEST(DemoCapture, AStopBeforePlayLeavesTheStoresEmpty) {
  const auto capture = start_demo_capture(small_model(), 1, 1000, [](const std::atomic<bool>& stop) {
    // Holds the source back until the stop is set, so that the capture is still configuring when
    // the test looks.
    EXPECT_TRUE(eventually([&] { return stop.load(); }));
    return BuiltSignals{};
  });
  EXPECT_EQ(capture.status->state, CaptureState::configuring);
  *capture.stop = true;
  ASSERT_TRUE(reaches(capture, CaptureState::done));
  EXPECT_EQ(capture.stores[0]->snapshot()->count, 0);
}

TEST(DemoCapture, AStopDuringPlayKeepsTheStepsPlayed) {
  const auto capture = start_demo_capture(small_model(), 1, 800'000, {}, 200ms);
  // Without this wait the stop could come before the first step, and nothing would have been
  // played.
  ASSERT_TRUE(eventually([&] { return capture.status->progress > 0; }));
  *capture.stop = true;
  ASSERT_TRUE(reaches(capture, CaptureState::done));
  EXPECT_LT(capture.status->progress, 800'000);
  EXPECT_EQ(capture.stores[3]->snapshot()->end_sample, capture.status->progress);
}

TEST(DemoCapture, EndsAtTheLargestSampleCount) {
  // Adding a step to a position near this end would overflow, so the last step has to land on it
  // exactly.
  constexpr Sample LARGEST = std::numeric_limits<Sample>::max();
  const auto capture = start_demo_capture(small_model(), 1, LARGEST, {}, 0ms);
  ASSERT_TRUE(reaches(capture, CaptureState::done));
  EXPECT_EQ(capture.status->progress, LARGEST);
}

}  // namespace
}  // namespace korvane
