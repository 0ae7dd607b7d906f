/*
 * Exercises measures through a live workspace: markers bound a range, a measure counts or times
 * what lies in it, and the result must follow when a marker, a store, the sample rate, an overlay
 * or a capture changes. The plain fixture sets up a range of 100 samples, on which the expected
 * numbers rest. The derived fixture plays a capture by hand: `record` fills the store and sets the
 * trigger, then `enter` sets the state and polls the relay, which brings the news to the
 * workspace.
 */
#include <numeric>

#include "support/stores.h"
#include "support/workspace_fixture.h"
#include "workspace/capture/relay.h"

namespace korvane {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::Field;
using testing::Not;

class Measuring : public WorkspaceFixture {
 protected:
  MeasureId add_measure(MarkerId a, MarkerId b, const std::string& kind, Channel channel = 0, bool generator = false) {
    return workspace->add_measure(
        {.channel = channel, .marker_a = a, .marker_b = b, .kinds = {kind}, .generator = generator});
  }

  // These initialisers use `workspace`, which the base class has ready by then.
  const MarkerId left = workspace->add_marker(0);
  const MarkerId right = workspace->add_marker(100);
};

TEST_F(Measuring, TheLastPositionOfADraggedMarkerWins) {
  std::vector<Sample> edges(2'000'000);
  std::iota(edges.begin(), edges.end(), 1);
  // With an edge on each sample from 1 on, a range from 0 to N holds exactly N edges, so a result
  // tells which marker position it was computed for.
  install({store_of(edges, 2'000'001)}, 2'000'001);
  const MeasureId measure = add_measure(left, right, "edges");

  // Ever shorter, so that later runs end sooner than earlier ones would.
  for (Sample position = 200; position > 0; --position) {
    workspace->move_marker(right, position * 10'000);
    for (const json::Value& event : drain()) {
      const json::Value& shown = event["measures"][0];
      // Only finished results are compared. One computed for an older position would differ from
      // the marker in the same event.
      if (shown["computing"] != false) continue;
      EXPECT_EQ(shown["results"][0]["value"], event["markers"][1]["sample"]);
    }
  }
  EXPECT_EQ(result_of(measure), 10'000);
}

TEST_F(Measuring, AGenerationRowIsMeasuredAtItsOwnRateAndAgainWhenItChanges) {
  const MeasureId measure = add_measure(left, right, "time_high", 2, true);
  EXPECT_EQ(result_of(measure), 0);
  workspace->replace_generation_rows({{2, store_of({60}, 1000)}});
  // The row rises at 60 and the range ends at 100, so it is high for 40 samples, at 1 µs each.
  EXPECT_DOUBLE_EQ(result_of(measure), 40e-6);
  workspace->set_generation_layout({1000, 10});
  // The same 40 samples now last 4 s, at 0.1 s per sample, without a new store.
  EXPECT_DOUBLE_EQ(result_of(measure), 4);
}

TEST_F(Measuring, AChannelThatIsNotThereHasOnlyATotalTime) {
  EXPECT_DOUBLE_EQ(result_of(add_measure(left, right, "time_total")), 100e-6);
  install({store_of({}, 1000)}, 1000);
  EXPECT_DOUBLE_EQ(result_of(add_measure(left, right, "time_low")), 100e-6);
  // The range still has its length, but a channel without a store is neither low nor high, so
  // `time_low` is 0 here and not 100 µs.
  EXPECT_EQ(result_of(add_measure(left, right, "time_low", 40)), 0);
  EXPECT_EQ(result_of(add_measure(left, right, "time_low", 40, true)), 0);
}

TEST_F(Measuring, AnAppliedOverlayRestartsTheMeasuresOfItsChannels) {
  install({store_of({}, 1000)}, 1000);
  const MeasureId measure = add_measure(left, right, "edges");
  EXPECT_EQ(result_of(measure), 0);
  ASSERT_TRUE(workspace->start_overlay());
  workspace->overlay_draw(0, false, 10, 20, OverlayLevel::high);
  ASSERT_TRUE(workspace->apply_overlay());
  // High from 10 to 20 over a low channel makes two edges, at 10 and at 20.
  EXPECT_EQ(result_of(measure), 2);
}

/// A capture with a trigger that is played by hand, in a workspace that has a measure from the last capture's trigger.
class MeasuringACapture : public Measuring {
 protected:
  // Both measures are added before the capture is replaced, so they have to outlive the change.
  // After `reset_annotations(true)` the trigger's marker is gone, while the measure from it waits
  // for the next trigger.
  MeasuringACapture() {
    workspace->restore_annotations(workspace->annotations().markers(), {}, 90);
    from_trigger = add_measure(TRIGGER_MARKER, right, "edges");
    whole = add_measure(left, right, "edges");
    EXPECT_TRUE(workspace->replace_capture([&](CaptureRecord& record) { record.handle = capture; }));
    workspace->reset_annotations(true);
  }

  void record(const std::vector<Sample>& edges, Sample trigger_sample) {
    writer.clear();
    for (const Sample edge : edges) writer.push(edge, !writer.level());
    writer.publish();
    capture.status->trigger_sample = trigger_sample;
  }

  void enter(CaptureState state) {
    capture.status->state = state;
    relay.poll(*workspace);
  }

  // Declared before the writer and the relay, which are initialised from it.
  const CaptureHandle capture{.stores = make_stores(1)};
  TrsWriter writer = capture.stores[0]->writer();
  CaptureRelay relay{capture.status, true, 1};
  MeasureId from_trigger = 0;
  MeasureId whole = 0;
};

TEST_F(MeasuringACapture, MeasuresFollowEachTrigger) {
  EXPECT_THAT(workspace->annotations().markers(), Not(Contains(Field(&Marker::id, TRIGGER_MARKER))));
  record({10, 20, 30}, 15);
  enter(CaptureState::sampling);
  EXPECT_THAT(workspace->annotations().markers(), Contains(Marker{15, TRIGGER_MARKER}));
  // From the trigger at 15 to the marker at 100 lie the edges at 20 and 30; the one at 10 comes
  // too early.
  EXPECT_EQ(result_of(from_trigger), 2);
  enter(CaptureState::waiting_trigger);
  EXPECT_EQ(result_of(whole), 3);

  // A whole phase between two polls, with its trigger on the same sample.
  *workspace->data_gen += 2;
  // State and trigger sample equal those of the last poll, so the raised `data_gen` has to tell
  // that the data is new. The count from 15 on becomes 3, with 20, 30 and 40.
  record({10, 20, 30, 40}, 15);
  enter(CaptureState::waiting_trigger);
  EXPECT_EQ(result_of(from_trigger), 3);

  record({10}, 5);
  enter(CaptureState::done);
  EXPECT_EQ(result_of(from_trigger), 1);
  EXPECT_EQ(result_of(whole), 1);
}

TEST_F(MeasuringACapture, MeasuresFromTheTriggerGoWhenNoneCame) {
  // A trigger sample of -1 means that none came. Once the capture is done, the measure that waited
  // for it is dropped, and the one between ordinary markers stays.
  record({10, 20}, -1);
  enter(CaptureState::done);
  EXPECT_THAT(workspace->annotations().measures(), ElementsAre(Field(&Measure::id, whole)));
  EXPECT_EQ(result_of(whole), 2);
}

TEST_F(MeasuringACapture, MeasuresFromTheTriggerGoWhenNoneIsExpected) {
  workspace->reset_annotations(false);
  EXPECT_THAT(workspace->annotations().measures(), ElementsAre(Field(&Measure::id, whole)));
}

}  // namespace
}  // namespace korvane
