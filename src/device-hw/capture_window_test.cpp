/*
 * Plays a square wave into a `CaptureWindow`, opens it at position 105 and compares the stored
 * transitions with hand-computed ones. The cases cover a full window, a history cut by its
 * capacity and a capture that keeps less than was available. A last test checks how `WindowSize`
 * splits the samples.
 */
#include "device-hw/capture_window.h"

#include <gmock/gmock.h>

#include "support/offline_capture.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Window : public testing::Test {
 protected:
  /// The one channel starts low, and changes at every tenth position up to 100.
  static void play_history(CaptureWindow& window) {
    // The level is high from 10, low from 20, and so on; it is high from 90 and low from 100.
    for (Sample position = 1; position <= 100; ++position) window.add(position, position / 10 % 2);
  }

  LevelChanges stored() const { return capture.transitions()[0]; }

  OfflineCapture capture{1};
};

TEST_F(Window, KeepsTheWantedSamplesOnBothSidesOfTheTrigger) {
  CaptureWindow window(capture.writers, {.pre = 15, .post = 20});
  play_history(window);
  EXPECT_EQ(window.settle(100, true), std::nullopt);
  EXPECT_THAT(stored(), IsEmpty());

  window.open(105, 1, window.available_before(105));
  EXPECT_FALSE(window.is_full(124));
  window.add(125, 0);
  // Sample 0 is position 90, so 125 is sample 35, the last one, and this change at 36 is dropped.
  window.add(126, 1);
  EXPECT_TRUE(window.is_full(125));
  EXPECT_EQ(window.settle(500, true), 35);
  EXPECT_EQ(stored(), (LevelChanges{{0, true}, {10, false}, {15, true}, {35, false}}));
  EXPECT_EQ(window.sample_at(89), std::nullopt);
  EXPECT_EQ(window.sample_at(125), 35);
}

TEST_F(Window, BeginsWhereAnOverflowedHistoryDoes) {
  CaptureWindow window(capture.writers, {.pre = 1000, .post = 20}, 3);
  play_history(window);
  // Three changes fit, at 80, 90 and 100. The one at 70 was forgotten last, and 105 - 70 = 35.
  ASSERT_EQ(window.available_before(105), 35);
  window.open(105, 0, 35);
  EXPECT_EQ(window.settle(500, true), 55);
  EXPECT_EQ(stored(), (LevelChanges{{0, true}, {10, false}, {20, true}, {30, false}}));
}

TEST_F(Window, FollowsAnotherStreamThatCouldKeepLess) {
  CaptureWindow window(capture.writers, {.pre = 100, .post = 20});
  play_history(window);
  window.open(105, 0, 10);
  window.settle(105, true);
  EXPECT_THAT(edges_of(capture.handle.stores[0]), ElementsAre(5));
}

TEST(WindowSize, SplitsTheSamplesAtTheTrigger) {
  EXPECT_EQ(WindowSize::of(1'000'000, 0.5F, true).pre, 500'000);
  // 0.9F is slightly below 0.9, so `pre` is cut to 899.
  EXPECT_EQ(WindowSize::of(1000, 7, true).post, 101);
  EXPECT_EQ(WindowSize::of(1000, -1, true).pre, 0);
  EXPECT_EQ(WindowSize::of(INT64_MAX, 0.5F, false).post, INT64_MAX);
}

}  // namespace
}  // namespace korvane
