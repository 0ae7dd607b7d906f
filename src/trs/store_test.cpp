/*
 * Drives a store through its writer and reads the result back from snapshots. The fixture holds an
 * empty store and its only writer; the tests on it cover what pushing, extending, publishing and
 * clearing record, and reading from other threads meanwhile. The rest build finished stores and
 * check their numbering, their initial level and copies cut at an end.
 */
#include "trs/store.h"

#include <gmock/gmock.h>

#include "core/panic.h"
#include "core/thread.h"
#include "support/stores.h"
#include "trs/cursor.h"

namespace korvane {
namespace {

using testing::ElementsAreArray;

struct TrsStoreTest : testing::Test {
  TrsStorePtr store = std::make_shared<TrsStore>();
  // Must follow `store`, as members are initialised in the order of their declaration.
  TrsWriter writer = store->writer();
};

TEST_F(TrsStoreTest, FirstPushRecordsTheOppositeLevelAtZero) {
  writer.push(100, true);
  // A push stays invisible to readers until the publish.
  EXPECT_EQ(store->snapshot()->count, 0);
  writer.publish();
  const auto snapshot = store->snapshot();
  EXPECT_EQ(transitions_of(store), (LevelChanges{{0, false}, {100, true}}));
  // 0x00 is distance 0 at low level. Distance 100 is 1 * 64 + 36, so with the level bit set it
  // becomes 36 << 2 | 3 = 0x93 and 1 << 2 | 2 = 0x06.
  EXPECT_THAT(snapshot->chunks[0].bytes(), ElementsAreArray({0x00, 0x93, 0x06}));
  EXPECT_EQ(snapshot->count, 2);
  EXPECT_EQ(snapshot->end_sample, 100);
  EXPECT_TRUE(snapshot->level);
}

TEST_F(TrsStoreTest, ExtendRecordsOnlyTheInitialLevel) {
  writer.extend(500, true);
  writer.publish();
  writer.extend(900, true);
  writer.publish();
  EXPECT_EQ(transitions_of(store), (LevelChanges{{0, true}}));
  EXPECT_EQ(store->snapshot()->end_sample, 900);
  // The second publish counts too, though it only moved the end.
  EXPECT_EQ(store->generation(), 2);
}

// 64 * 1 + 218 * 2 = 500 bytes, so the first chunk holds samples 0 to 281. The second begins at
// 282 and is sealed by the publish after 8 bytes, which is why 1000 becomes the base of a third
// and takes one byte.
TEST_F(TrsStoreTest, SealsAtFiveHundredBytesAndAtEachPublish) {
  // Samples 0 to 63 take one byte and the next 218 take two.
  for (Sample sample = 1; sample < 290; ++sample) writer.push(sample, sample % 2);
  writer.publish();
  writer.push(1000, false);
  writer.publish();
  const auto snapshot = store->snapshot();
  // Base, last sample, first ordinal, count and size of each chunk.
  std::vector<std::array<Sample, 5>> borders;
  for (const TrsChunk& chunk : snapshot->chunks) {
    borders.push_back({chunk.base, chunk.last, static_cast<Sample>(chunk.first), chunk.count, chunk.size});
  }
  EXPECT_EQ(borders, (decltype(borders){{0, 281, 0, 282, 500}, {282, 289, 282, 8, 8}, {1000, 1000, 290, 1, 1}}));
}

TEST_F(TrsStoreTest, ClearStartsAgainAndLeavesOldSnapshotsAlone) {
  writer.push(10, true);
  writer.publish();
  const auto before = TrsStore::from_snapshot(store->snapshot());
  // Never published, so the clear drops it and no snapshot shows it.
  writer.push(20, false);
  writer.clear();
  // One publish and one clear.
  EXPECT_EQ(store->generation(), 2);
  EXPECT_EQ(store->snapshot()->end_sample, 0);
  EXPECT_EQ(transitions_of(store), LevelChanges{});
  writer.push(5, false);
  writer.publish();
  // The first push after a clear again records the opposite level at sample 0.
  EXPECT_EQ(transitions_of(store), (LevelChanges{{0, true}, {5, false}}));
  EXPECT_EQ(transitions_of(before), (LevelChanges{{0, false}, {10, true}}));
}

// The fixture has already taken the writer.
TEST_F(TrsStoreTest, HasOneWriterOnly) { EXPECT_THROW(store->writer(), Panic); }

TEST_F(TrsStoreTest, ReadersSeeWholeSnapshotsWhileTheWriterGoesOn) {
  constexpr Sample STEP = 7;
  constexpr int READERS = 4;
  std::atomic<bool> done = false;
  std::atomic<int> checks = 0;
  const auto check = [&] {
    TrsCursor cursor(store->snapshot());
    const TrsSnapshot& snapshot = cursor.snapshot();
    // Reads only the latest stretch, where the writer is at work. Near the beginning the sample is
    // negative and the cursor starts at ordinal 0.
    cursor.seek(snapshot.end_sample - 300 * STEP);
    // Transition n lies at n * STEP, the initial level at 0 included, so the ordinal alone tells
    // which sample must come.
    Sample expected = static_cast<Sample>(cursor.ordinal()) * STEP;
    while (const auto transition = cursor.next()) {
      ASSERT_EQ(transition->sample, expected);
      ASSERT_EQ(transition->is_last, expected == snapshot.end_sample);
      expected += STEP;
    }
    // Holds right after a clear as well, when both are 0.
    EXPECT_EQ(cursor.ordinal(), snapshot.count);
  };
  // Declared after all that the threads refer to, so they are joined before any of it is
  // destroyed.
  std::vector<std::jthread> readers;
  for (int reader = 0; reader < READERS; ++reader) {
    readers.push_back(start_thread("reader", [&] {
      for (; !done; ++checks) check();
    }));
  }
  // Goes on past ten rounds until the readers have made 1000 checks, however slowly they get to
  // run.
  for (int round = 0; round < 10 || checks < 1000; ++round) {
    writer.clear();
    for (Sample edge = 1; edge < 20'000; ++edge) {
      writer.push(edge * STEP, edge % 2);
      // Publishes often, so that many snapshots see different lengths of a growing list. The last
      // 4 of the 19,999 edges stay unpublished and go with the next clear.
      if (edge % 31 == 0) writer.publish();
    }
  }
  // Without this the readers would never stop, and joining them would not return.
  done = true;
}

TEST(TrsStore, FromChunksNumbersThemAndPassesOverEmptyOnes) {
  ChunkArena arena;
  const auto chunk = [&](Sample base, const Bytes& bytes) { return *TrsChunk::from_bytes(base, bytes, arena); };
  const auto store =
      TrsStore::from_chunks({chunk(0, {}), chunk(0, {0x02, 0x14}), chunk(7, {}), chunk(9, {0x02})}, 50, true);
  EXPECT_EQ(transitions_of(store), (LevelChanges{{0, true}, {5, false}, {9, true}}));
  // The empty chunks take no ordinals: the two transitions of the second chunk are 0 and 1.
  EXPECT_EQ(store->snapshot()->chunks.back().first, 2);
  EXPECT_EQ(store->snapshot()->count, 3);
  EXPECT_TRUE(store->snapshot()->initial_level());
  EXPECT_EQ(store->generation(), 1);
  EXPECT_THROW(store->writer(), Panic);
}

TEST(TrsStore, FinishedStoresAlwaysRecordAnInitialLevel) {
  EXPECT_EQ(transitions_of(TrsStore::constant(true, 9)), (LevelChanges{{0, true}}));
  EXPECT_EQ(transitions_of(TrsStore::from_transitions({}, 9)), (LevelChanges{{0, false}}));
  const auto store = TrsStore::from_transitions(LevelChanges{{4, false}}, -1);
  EXPECT_EQ(transitions_of(store), (LevelChanges{{0, true}, {4, false}}));
  // The negative end is raised to 0.
  EXPECT_EQ(store->snapshot()->end_sample, 0);
}

TEST(TrsStore, CopiesWhatLiesBeforeAnEnd) {
  std::vector<Sample> edges;
  for (Sample sample = 3; sample < 2000; sample += 3) edges.push_back(sample);
  const TrsStorePtr store = store_of(edges, 2000, true);
  // The ends fall on edges, between them and beyond the last one at 1998, where no chunk has to be
  // cut.
  for (Sample end = 1; end < 2010; ++end) {
    LevelChanges expected = transitions_of(store);
    std::erase_if(expected, [&](const LevelChange& change) { return change.sample >= end; });
    const TrsStorePtr copy = TrsStore::copy_until(*store, end);
    ASSERT_EQ(transitions_of(copy), expected) << end;
    // `expected` is never empty, as the record at sample 0 lies before every end tried.
    ASSERT_EQ(copy->snapshot()->level, expected.back().level) << end;
    ASSERT_EQ(copy->snapshot()->end_sample, end);
  }
  // A store without transitions has no chunk to share, so the copy is a constant one, which
  // records its initial level.
  EXPECT_EQ(transitions_of(TrsStore::copy_until(TrsStore(), 5)), (LevelChanges{{0, false}}));
}

TEST(TrsStore, TakesATransitionAtSampleZeroForTheInitialLevel) {
  const LevelChanges signal = {{0, true}, {4, false}};
  EXPECT_EQ(transitions_of(TrsStore::from_transitions(signal, 10)), signal);
}

}  // namespace
}  // namespace korvane
