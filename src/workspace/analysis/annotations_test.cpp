/*
 * Drives `Annotations` directly, without a workspace or threads: a test edits the set, takes the
 * due runs itself, and plays the owner by passing results to `finish_run`. All but the last test
 * start from the same small set, whose first run is still queued. A test that looks at later runs
 * therefore takes that one first, or looks at the end of the queue.
 */
#include "workspace/analysis/annotations.h"

#include <gmock/gmock.h>

#include "workspace/analysis/timing_stats.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::SizeIs;

constexpr Sample LAST_SAMPLE = std::numeric_limits<Sample>::max();

MeasureId add_measure(Annotations& annotations, MarkerId a, MarkerId b) {
  return annotations.add_measure({.marker_a = a, .marker_b = b, .kinds = {"rising_edges"}});
}

/// The trigger at 50, markers 1 and 2 at 10 and 20, and measure 1 between those two, its run not yet taken.
Annotations with_one_measure() {
  Annotations annotations;
  annotations.set_trigger_marker(50);
  annotations.add_marker(10);
  annotations.add_marker(20);
  add_measure(annotations, 1, 2);
  return annotations;
}

TEST(Annotations, ClientsCannotTouchTheTriggerMarker) {
  Annotations annotations = with_one_measure();
  const MeasureId measure = add_measure(annotations, TRIGGER_MARKER, 1);
  annotations.move_marker(TRIGGER_MARKER, 5);
  annotations.remove_marker(TRIGGER_MARKER);
  // Only marker 1 follows, to 7. The trigger end stays at 50 although 6 was asked for.
  annotations.move_measure({.measure_id = measure, .sample_a = 6, .sample_b = 7});
  EXPECT_THAT(annotations.message().markers,
              ElementsAre(MarkerInfo{TRIGGER_MARKER, "T", 50, true}, MarkerInfo{1, "M1", 7}, MarkerInfo{2, "M2", 20}));
  EXPECT_THAT(annotations.measures(), SizeIs(2));

  annotations.clear();
  EXPECT_EQ(annotations.add_marker(-20), 1);
  EXPECT_THAT(annotations.markers(), ElementsAre(Marker{50, TRIGGER_MARKER}, Marker{0, 1}));
  EXPECT_THAT(annotations.measures(), IsEmpty());
}

TEST(Annotations, AMovedMeasureKeepsItsLengthAtSampleZero) {
  // Both ends shift by the lower one when it is negative: -5 and -8 shift by 8, to 3 and 0. In the
  // last case the range is longer than a sample number can hold, so its end stops at the largest.
  const struct {
    Sample a, b, moved_a, moved_b;
  } cases[] = {{30, 40, 30, 40}, {-5, 10, 0, 15}, {-5, -8, 3, 0}, {-LAST_SAMPLE - 1, LAST_SAMPLE, 0, LAST_SAMPLE}};
  for (const auto& [a, b, moved_a, moved_b] : cases) {
    Annotations annotations = with_one_measure();
    annotations.move_measure({.measure_id = 1, .sample_a = a, .sample_b = b});
    // The first run in the queue dates from adding the measure; the move queued the last.
    const MeasureRun run = annotations.take_runs().back();
    EXPECT_EQ(std::pair(run.sample_a, run.sample_b), std::pair(moved_a, moved_b));
  }
}

TEST(Annotations, AMeasureChangesRowsOnlyWhenGivenAChannel) {
  Annotations annotations = with_one_measure();
  annotations.move_measure({.measure_id = 1, .generator = true});
  EXPECT_FALSE(annotations.measures()[0].generator);
  annotations.move_measure({.measure_id = 1, .channel = 3, .generator = true});
  EXPECT_TRUE(annotations.measures()[0].generator);
  EXPECT_EQ(annotations.measures()[0].channel, 3);
}

TEST(Annotations, AMarkerConcernsOnlyTheMeasuresThatUseIt) {
  Annotations annotations = with_one_measure();
  add_measure(annotations, TRIGGER_MARKER, 2);
  add_measure(annotations, 1, 99);
  // Three measures were added, but the one that names marker 99 has no such marker and gets no
  // run.
  EXPECT_THAT(annotations.take_runs(), SizeIs(2));

  annotations.move_marker(1, 11);
  EXPECT_THAT(annotations.take_runs(), ElementsAre(Field(&MeasureRun::sample_a, 11)));
  // Takes measures 1 and 3 with it, as both use marker 1.
  annotations.remove_marker(1);
  EXPECT_THAT(annotations.measures(), ElementsAre(Field(&Measure::id, 2)));
}

TEST(Annotations, OnlyTheLatestRunStoresResults) {
  const std::function<void(Annotations&)> changes[] = {
      [](Annotations& annotations) { annotations.move_marker(2, 25); },
      [](Annotations& annotations) { annotations.set_measure_kinds({.measure_id = 1, .kinds = {"rising_edges"}}); },
      [](Annotations& annotations) {
        // Ids begin again, so the new measure is 1 like the old; only the run number tells them
        // apart. The trigger marker survives and serves as its second end.
        annotations.clear();
        add_measure(annotations, annotations.add_marker(0), TRIGGER_MARKER);
      },
  };
  for (const auto& change : changes) {
    Annotations annotations = with_one_measure();
    const MeasureRun older = annotations.take_runs().at(0);
    change(annotations);
    const MeasureRun newer = annotations.take_runs().at(0);

    EXPECT_FALSE(annotations.is_wanted(older));
    EXPECT_TRUE(annotations.finish_run(newer, {.rising_edges = 2}));
    // Refused although it comes last, so the 2 stored before it stays.
    EXPECT_FALSE(annotations.finish_run(older, {.rising_edges = 1}));
    EXPECT_THAT(annotations.measures()[0].results, ElementsAre(MeasureResult{"rising_edges", 2}));
    EXPECT_FALSE(annotations.measures()[0].computing);
  }
}

TEST(Annotations, ARestoredSetKeepsTheTriggerMarkerAndCountsOn) {
  Annotations annotations = with_one_measure();
  const MeasureRun run = annotations.take_runs().at(0);
  // The measure carries the number of the run taken above, to show that restoring cancels it. The
  // saved trigger marker at 9 gives way to the current one at 50, sample -1 becomes 0, and `volts`
  // is dropped.
  annotations.restore({{-1, 7}, {9, TRIGGER_MARKER}, {4, 3}}, {{{.id = 5, .kinds = {"edges", "volts"}}, run.seq}});
  EXPECT_THAT(annotations.markers(), ElementsAre(Marker{0, 7}, Marker{4, 3}, Marker{50, TRIGGER_MARKER}));
  EXPECT_THAT(annotations.measures()[0].kinds, ElementsAre("edges"));
  EXPECT_FALSE(annotations.is_wanted(run));
  EXPECT_EQ(annotations.add_marker(0), 8);
  EXPECT_EQ(add_measure(annotations, 7, 8), 6);
}

TEST(Annotations, ANewMarkerGetsNeitherTheTriggersIdNorOneInUse) {
  Annotations annotations;
  // Counting on from the highest id meets the trigger's, then 0, then 1, which is taken.
  annotations.restore({{0, TRIGGER_MARKER - 1}, {0, 1}}, {});
  EXPECT_EQ(annotations.add_marker(0), 2);
}

}  // namespace
}  // namespace korvane
