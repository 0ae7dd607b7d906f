/*
 * Checks the transition list, its encoding and the edge searches, mostly on one channel with three
 * edges. It starts low at 0, then goes high at 10, low at 20 and high at 30. The cases cover
 * windows that begin on an edge, before the data and after it.
 */
#include "workspace/views/transitions.h"

#include <numeric>

#include <gtest/gtest.h>

#include "support/stores.h"

namespace korvane {
namespace {

TrsSnapshotPtr three_edges() { return store_of({10, 20, 30}, 40)->snapshot(); }

TEST(TransitionsBetween, BeginsWithTheLevelAtTheStartOfTheWindow) {
  const struct {
    Sample from;
    Sample to;
    std::optional<std::uint32_t> max;
    LevelChanges expected;
  } cases[] = {
      {0, 20, {}, {{0, false}, {10, true}}},
      {20, 99, {}, {{10, true}, {20, false}, {30, true}}},
      {20, 99, 2, {{10, true}, {20, false}}},
      {20, 99, 0, {{10, true}}},
      {99, 0, {}, {{30, true}}},
      {-5, 0, {}, {}},
  };
  for (const auto& [from, to, max, expected] : cases) {
    EXPECT_EQ(transitions_between(three_edges(), from, to, max), expected) << from << " " << to;
  }
}

TEST(TransitionsBetween, StopsAtAMillion) {
  // Edges lie at every sample from 1 to 1,000,010. From 3, the window holds 1,000,008 entries with
  // the one before it, so the limit is what ends the list.
  std::vector<Sample> edges(1'000'010);
  std::iota(edges.begin(), edges.end(), 1);
  const auto snapshot = store_of(edges, edges.back())->snapshot();
  EXPECT_EQ(transitions_between(snapshot, 3, edges.back(), {}).size(), 1'000'000);
  EXPECT_EQ(transitions_between(snapshot, 3, edges.back(), 2'000'000).size(), 1'000'000);
}

TEST(TransitionsReply, IsPackedAndLittleEndian) {
  // Eight bytes of header with the id, four of count, eight of sample and one of level.
  EXPECT_EQ(encode_transitions_reply(0x0102, {{0x0304, true}}),
            (Bytes{'6', 'N', 'R', 'K', 2, 1, 0, 0, 1, 0, 0, 0, 4, 3, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(NearestEdge, IsNeverTheStartingSampleNorTheInitialLevel) {
  const struct {
    Sample from;
    std::optional<Sample> before;
    std::optional<Sample> after;
  } cases[] = {{-5, {}, 10}, {10, {}, 20}, {20, 10, 30}, {30, 20, {}}, {std::numeric_limits<Sample>::max(), 30, {}}};
  // At 10 nothing comes before, as only the initial level at 0 does; from -5 the search passes
  // over that level to 10.
  for (const auto& [from, before, after] : cases) {
    EXPECT_EQ(edge_before(three_edges(), from), before) << from;
    EXPECT_EQ(edge_after(three_edges(), from), after) << from;
  }
}

}  // namespace
}  // namespace korvane
