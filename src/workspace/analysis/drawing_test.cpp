/*
 * Draws on a workspace, applies the overlay in the calling thread, and checks the stores, the
 * record and the messages that come of it. `install` provides the capture, and `drain` empties the
 * messages so far, so its place decides which steps a check sees. Applying takes the overlay away,
 * so drawing again needs another `start_overlay`.
 */
#include "support/stores.h"
#include "support/workspace_fixture.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using Drawing = WorkspaceFixture;

constexpr auto HIGH = OverlayLevel::high;

TEST_F(Drawing, ApplyingReplacesOnlyTheEditedStores) {
  const TrsStores recorded = {store_of({50}, 1000), store_of({5}, 1000), store_of({}, 1000)};
  install(recorded, 1000, 42);
  workspace->set_generation_layout({300, 0});
  // Channel 2 is drawn over twice, and out of order, yet appears once in the sorted
  // `edited_channels`.
  for (const Channel channel : {2, 0, 2}) {
    ASSERT_TRUE(workspace->start_overlay());
    workspace->overlay_draw(channel, false, 10, 20, HIGH);
    // The row holds 300 samples, so an end of 5000 leaves the edge at 200 alone.
    workspace->overlay_draw(1, true, 200, 5000, HIGH);
    drain();
    ASSERT_TRUE(workspace->apply_overlay());
  }
  std::vector<std::string> types = drain_types();
  std::erase(types, "io_progress");
  EXPECT_THAT(types, ElementsAre("generation", "log", "log", "capture_config", "state"));

  const CaptureRecord capture = workspace->capture_record();
  EXPECT_THAT(edges_of(capture.handle->stores[0]), ElementsAre(10, 20, 50));
  EXPECT_EQ(capture.handle->stores[1], recorded[1]);
  EXPECT_THAT(edges_of(capture.handle->stores[2]), ElementsAre(10, 20));
  // The store that was installed is not written to; the capture got another in its place.
  EXPECT_THAT(edges_of(recorded[0]), ElementsAre(50));
  EXPECT_THAT(capture.edited_channels, ElementsAre(0, 2));
  EXPECT_EQ(capture.last_sample(), 1000);
  EXPECT_EQ(capture.handle->status->trigger_sample, 42);
  EXPECT_EQ(*workspace->data_gen, 4);

  const TrsStorePtr row = workspace->generation_channels().stores[1];
  EXPECT_THAT(edges_of(row), ElementsAre(200));
  EXPECT_EQ(row->snapshot()->end_sample, 300);
}

TEST_F(Drawing, AnOverlayWithoutEdgesEndsWithoutATrace) {
  install({store_of({}, 1000)}, 1000);
  ASSERT_TRUE(workspace->start_overlay());
  drain();
  EXPECT_TRUE(workspace->apply_overlay());
  EXPECT_THAT(drain(), IsEmpty());
  // The first application took the overlay, though it had nothing to change.
  EXPECT_EQ(workspace->apply_overlay().error(), "no overlay is being drawn.");
}

TEST_F(Drawing, ARunningCaptureRefusesItAndLeavesTheOverlay) {
  install({store_of({}, 1000)}, 1000);
  ASSERT_TRUE(workspace->start_overlay());
  workspace->overlay_draw(0, false, 10, 20, HIGH);

  const auto status = workspace->capture()->status;
  status->state = CaptureState::sampling;
  EXPECT_EQ(workspace->start_overlay().error(), "an acquisition is running: stop it before drawing.");
  EXPECT_EQ(workspace->apply_overlay().error(), "an acquisition is running: stop it before applying the overlay.");
  status->state = CaptureState::done;
  // Succeeds without a new `start_overlay`, since both refusals left the drawing alone.
  ASSERT_TRUE(workspace->apply_overlay());
  EXPECT_THAT(edges_of(workspace->capture()->stores[0]), ElementsAre(10, 20));
}

}  // namespace
}  // namespace korvane
