/*
 * Runs the workspace's sample views against a capture and generation rows with known edges. The
 * fixture starts without a capture, so each test installs what it needs before it asks for tiles,
 * transitions, the nearest edge or a baud rate.
 */
#include <gtest/gtest.h>

#include "device/demo.h"
#include "support/stores.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

struct SampleViews : testing::Test {
  /// Channel 0 has published more than the capture's progress says.
  void capture() {
    ASSERT_TRUE(workspace->replace_capture(
        [](CaptureRecord& record) { record.handle = CaptureHandle::finished({store_of({10, 20, 30}, 40)}, 20); }));
  }

  Bytes cells(bool generator) const {
    const auto reply = workspace->tile({.spp = 20, .width = 2, .channels = {0}, .generator = generator}).value();
    return {reply.begin() + BINARY_REPLY_HEADER_BYTES, reply.end()};
  }

  std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>(1, demo_model("nx25"), SampleSettings{3000, 40});
};

TEST_F(SampleViews, AreEmptyForAChannelThatDoesNotExist) {
  const auto expect_empty = [&](Channel channel) {
    // Twelve bytes are the eight-byte header and a count of zero, with no records.
    EXPECT_EQ(workspace->transitions({.channel = channel, .to = 99}).size(), 12);
    EXPECT_FALSE(workspace->next_transition({.channel = channel}).sample);
    EXPECT_EQ(workspace->detect_baud({.channel = channel}).nearest, 0);
  };
  EXPECT_EQ(cells(false), Bytes(8));
  expect_empty(0);
  capture();
  expect_empty(1);
}

TEST_F(SampleViews, ShowTheCaptureUpToItsProgress) {
  capture();
  // The tile stops at the progress of 20, so the second cell, for samples 20 to 39, stays zero
  // although the store has an edge at 30.
  EXPECT_EQ(cells(false), (Bytes{9, 1, 128, 0, 0, 0, 0, 0}));
  EXPECT_EQ(workspace->next_transition({.from = 20, .dir = -1}).sample, 10);
  // Only tiles are cut at the progress; an edge search reads the whole snapshot and finds 30.
  EXPECT_EQ(workspace->next_transition({.from = 20, .dir = 0}).sample, 30);
  // Edges 10 samples apart at 3000 samples a second give 300.
  EXPECT_EQ(workspace->detect_baud({}).real, 300);
}

TEST_F(SampleViews, ShowGenerationRowsUpToTheirExtent) {
  capture();
  workspace->set_generation_layout({.samples = 40});
  workspace->replace_generation_rows({{0, store_of({25}, 40)}});
  EXPECT_EQ(cells(true), (Bytes{1, 0, 0, 0, 9, 1, 64, 0}));
  EXPECT_EQ(workspace->next_transition({.generator = true}).sample, 25);
  // Two records of nine bytes: the initial level at 0 and the edge at 25.
  EXPECT_EQ(workspace->transitions({.to = 99, .generator = true}).size(), 12 + 2 * 9);
}

}  // namespace
}  // namespace korvane
