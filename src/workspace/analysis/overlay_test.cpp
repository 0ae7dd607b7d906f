/*
 * Checks the edge lists against a plain model that holds a level per sample. `levels_of` and
 * `edges_of` convert between the two forms, so random edits can be made on both sides and
 * compared. The first group of tests covers edits, undo, limits and the client message; the second
 * covers what a recording becomes under a drawing. The random generators have fixed seeds, so a
 * failing round can be repeated.
 */
#include "workspace/analysis/overlay.h"

#include <map>
#include <random>

#include <gmock/gmock.h>

#include "support/stores.h"

namespace korvane {
namespace {

using enum OverlayLevel;
using testing::ElementsAre;

/// The plain model of a row: a level per sample.
using Levels = std::vector<OverlayLevel>;

/// Includes the sample at the extent, where a row's last edge may lie.
Levels levels_of(const DrawnEdges& edges, Sample extent) {
  Levels levels(extent + 1, clear);
  // Each edge fills up to the end of the row, and the next one overwrites its part of that, so the
  // edges must come in ascending order.
  for (const auto& [sample, level] : edges) std::fill(levels.begin() + sample, levels.end(), level);
  return levels;
}

DrawnEdges edges_of(const Levels& levels) {
  DrawnEdges edges;
  for (Sample sample = 0; sample < std::ssize(levels); ++sample) {
    // Sample 0 is compared with clear, the level before the first edge, so a row that starts clear
    // has no edge there.
    if (levels[sample] != (sample > 0 ? levels[sample - 1] : clear)) edges.push_back({sample, levels[sample]});
  }
  return edges;
}

/// Walks an edge towards `target` a sample at a time, for as long as that leaves a sound row.
Levels with_edge_moved(const Levels& levels, std::size_t index, Sample target, bool shift_right) {
  const Sample extent = std::ssize(levels) - 1;
  DrawnEdges edges = edges_of(levels);
  while (edges[index].sample != target) {
    DrawnEdges next = edges;
    const Sample step = target > edges[index].sample ? 1 : -1;
    // Without `shift_right` only the one edge moves.
    for (std::size_t moved = index; moved < (shift_right ? next.size() : index + 1); ++moved)
      next[moved].sample += step;
    if (next.front().sample < 0 || next.back().sample > extent) break;
    // Two edges on one sample mean that the edge has run into its neighbour. The last sound row is
    // kept, which is how far `move_edge` should get.
    if (std::ranges::adjacent_find(next, {}, &DrawnEdge::sample) != next.end()) break;
    edges = next;
  }
  return levels_of(edges, extent);
}

TEST(Overlay, AgreesWithALevelPerSampleThroughUndoAndRedo) {
  // Indexed by `generator`: 60 samples for capture rows and 25 for generation rows, so mixing up
  // the two extents shows.
  constexpr Sample EXTENTS[] = {60, 25};
  using Rows = std::map<std::pair<Channel, bool>, Levels>;
  Overlay overlay(2, EXTENTS[false], EXTENTS[true]);
  std::vector<Rows> history(1);
  for (const bool generator : {false, true}) {
    for (const Channel channel : {0, 1}) history[0][{channel, generator}] = levels_of({}, EXTENTS[generator]);
  }
  std::size_t now = 0;

  std::mt19937 random(2);
  // From -10 to 69, so strokes and targets also fall outside either kind of row.
  const auto any_sample = [&] { return static_cast<Sample>(random() % 80) - 10; };
  for (int round = 0; round < 20'000; ++round) {
    const Channel channel = random() % 2;
    const bool generator = random() % 2 == 0;
    Rows rows = history[now];
    Levels& row = rows[{channel, generator}];
    bool edited = false;

    const unsigned action = random() % 8;
    if (action < 3) {
      const Sample start = any_sample();
      const Sample end = any_sample();
      const auto level = static_cast<OverlayLevel>(random() % 3);
      for (Sample sample = 0; sample < EXTENTS[generator]; ++sample) {
        // Skips samples outside the stroke, whichever end comes first. With start 5 and end 2,
        // sample 3 has reached the end but not the start, so it is painted. When nothing is
        // painted, `draw` must return false.
        if ((sample >= start) == (sample >= end)) continue;
        row[sample] = level;
        edited = true;
      }
      ASSERT_EQ(overlay.draw(channel, generator, start, end, level), edited);
    } else if (action < 5) {
      // Often more than the row has edges, which `move_edge` must refuse.
      const std::size_t index = random() % 6;
      const Sample target = any_sample();
      edited = index < edges_of(row).size();
      if (edited) row = with_edge_moved(row, index, target, action == 3);
      ASSERT_EQ(overlay.move_edge(channel, generator, index, target, action == 3), edited);
    } else if (action < 7) {
      ASSERT_EQ(overlay.undo(), now > 0);
      if (now > 0) --now;
    } else {
      ASSERT_EQ(overlay.redo(), now + 1 < history.size());
      if (now + 1 < history.size()) ++now;
    }
    if (edited) {
      // A new edit cuts off the states that had been undone, just as it clears the overlay's redo
      // history. `history[now]` is the current state again after the push.
      history.resize(++now);
      history.push_back(rows);
    }

    for (const auto& [key, levels] : history[now]) {
      ASSERT_EQ(overlay.edges(key.first, key.second), edges_of(levels)) << round;
    }
    // Only so many steps can be taken back, which has a test of its own.
    if (now == Overlay::UNDO_LIMIT) {
      while (overlay.undo()) --now;
      // The overlay must have had exactly 256 steps to give back. The model keeps its later
      // states, so they can still be redone. Without this unwinding, a further edit would drop the
      // overlay's oldest step and the two would disagree.
      ASSERT_EQ(now, 0);
    }
  }
}

TEST(Overlay, ForgetsItsOldestEdits) {
  Overlay overlay(1, 1000, 0);
  // Makes 257 separate strokes, one more than the limit, so the first can no longer be undone and
  // its two edges remain.
  for (Sample edit = 0; edit <= 256; ++edit) overlay.draw(0, false, 2 * edit, 2 * edit + 1, high);
  int undone = 0;
  while (overlay.undo()) ++undone;
  EXPECT_EQ(undone, 256);
  EXPECT_EQ(overlay.edges(0, false), (DrawnEdges{{0, high}, {1, clear}}));
}

TEST(Overlay, TakesAnyNumbersThatAClientSends) {
  constexpr Sample LOWEST = std::numeric_limits<Sample>::min();
  constexpr Sample HIGHEST = std::numeric_limits<Sample>::max();
  Overlay overlay(1, -1, HIGHEST);
  // The negative extent counts as 0, so the capture row has no sample to draw on.
  EXPECT_FALSE(overlay.draw(0, false, 0, 10, high));
  EXPECT_FALSE(overlay.draw(1, true, 0, 10, high));
  EXPECT_FALSE(overlay.move_edge(1, true, 0, 5, false));
  // The ends come in reverse order and the lower one is cut to 0, which leaves high from 0 to 10.
  EXPECT_TRUE(overlay.draw(0, true, 10, LOWEST, high));
  EXPECT_TRUE(overlay.move_edge(0, true, 0, HIGHEST, true));
  // The later edge stops at the extent, and the first keeps its distance of 10 from it.
  EXPECT_EQ(overlay.edges(0, true), (DrawnEdges{{HIGHEST - 10, high}, {HIGHEST, clear}}));
  EXPECT_TRUE(overlay.move_edge(0, true, 0, LOWEST, true));
  EXPECT_EQ(overlay.edges(0, true), (DrawnEdges{{0, high}, {10, clear}}));
}

TEST(Overlay, ListsOnlyRowsWithEdgesAndThoseOfTheCaptureFirst) {
  Overlay overlay(16, 100, 100);
  overlay.draw(2, true, 1, 2, low);
  overlay.draw(9, false, 3, 4, high);
  // Clear over a clear row makes no edges, so channel 4 is not listed.
  overlay.draw(4, false, 3, 4, clear);
  EXPECT_THAT(overlay.message().channels, ElementsAre(OverlayChannel{9, {{3, "high"}, {4, "clear"}}, false},
                                                      OverlayChannel{2, {{1, "low"}, {2, "clear"}}, true}));
}

TEST(OverlayRow, AgreesWithALevelPerSample) {
  std::mt19937 random(3);
  for (int round = 0; round < 1000; ++round) {
    // The recording, of several chunks, and the drawing may both end before the extent or after it.
    const Sample extent = 1 + random() % 5000;
    const bool initial_level = random() % 2 == 0;
    const unsigned rarity = 1 + random() % 5;
    std::vector<Sample> recorded;
    for (Sample sample = 0; sample < 4000; ++sample) {
      if (random() % rarity == 0) recorded.push_back(sample);
    }
    Overlay overlay(1, 4500, 0);
    for (int strokes = random() % 8; strokes > 0; --strokes) {
      // Starts at 0 are made frequent, because a drawn edge there replaces the very first level.
      const Sample start = random() % 3 == 0 ? 0 : random() % 4600;
      overlay.draw(0, false, start, start + random() % 700, static_cast<OverlayLevel>(random() % 3));
    }

    const Levels drawn = levels_of(overlay.edges(0, false), 5000);
    LevelChanges expected;
    for (Sample sample = 0; sample < extent; ++sample) {
      // The recording has flipped an odd number of times by this sample, counting an edge on the
      // sample itself. Past 4000 its last level simply goes on.
      const bool flipped = (std::ranges::upper_bound(recorded, sample) - recorded.begin()) % 2 == 1;
      const bool level = drawn[sample] == clear ? initial_level != flipped : drawn[sample] == high;
      if (expected.empty() || expected.back().level != level) expected.push_back({sample, level});
    }

    const TrsStorePtr applied =
        apply_overlay_row(store_of(recorded, 4000, initial_level)->snapshot(), overlay.edges(0, false), extent);
    ASSERT_EQ(transitions_of(applied), expected) << round;
    // The stored count must match as well, so no transition may be left that repeats the level
    // before it.
    ASSERT_EQ(applied->snapshot()->count, expected.size());
    ASSERT_EQ(applied->snapshot()->end_sample, extent);
    ASSERT_EQ(applied->snapshot()->level, expected.back().level);
  }
}

TEST(OverlayRow, TakesAnEmptyStoreForLow) {
  // The stretches are 0 to 100, 100 to 200 and 200 to 1000. The first and the last show the empty
  // recording, which reads as low.
  const TrsStorePtr applied = apply_overlay_row(TrsStore().snapshot(), DrawnEdges{{100, high}, {200, clear}}, 1000);
  EXPECT_EQ(transitions_of(applied), (LevelChanges{{0, false}, {100, true}, {200, false}}));
}

}  // namespace
}  // namespace korvane
