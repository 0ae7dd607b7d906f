/*
 * Compares a cursor with a plain list of samples that serves as the model. The fixture draws the
 * samples and builds a store from them, and `expected` tells what the cursor should yield at an
 * ordinal. Walking, seeking and scanning are each checked at all positions, so every border
 * between chunks is crossed.
 */
#include "trs/cursor.h"

#include <random>

#include <gtest/gtest.h>

#include "support/stores.h"

namespace korvane {
namespace {

/// A store of several chunks, with gaps of every encoded length and some samples that repeat.
struct TrsCursorTest : testing::Test {
  TrsCursorTest() {
    // The fixed seed gives the same samples on every run. A gap is below a power of two from 1 to
    // 2^39, and below 1 it can only be 0, which repeats a sample.
    std::mt19937_64 random(1);
    while (samples.size() < 2000) samples.push_back(samples.back() + random() % (1ULL << random() % 40));
    // The leading 0 is left out of the edges, as the store records the initial level there itself.
    cursor = TrsCursor(store_of({samples.begin() + 1, samples.end()}, samples.back())->snapshot());
  }

  std::optional<Transition> expected(std::size_t ordinal) const {
    // Also covers ordinal 0 - 1, which wraps to a huge number and stands for nothing before the
    // start.
    if (ordinal >= samples.size()) return std::nullopt;
    return Transition{samples[ordinal], ordinal % 2 == 1, ordinal == 0, ordinal + 1 == samples.size()};
  }

  std::vector<Sample> samples{0};
  // A cursor needs a snapshot, so it starts on an empty one until the constructor body has built
  // the store.
  TrsCursor cursor{TrsStore().snapshot()};
};

TEST(TrsCursor, YieldsNothingFromAnEmptyStore) {
  TrsCursor cursor(TrsStore().snapshot());
  cursor.seek(5);
  EXPECT_FALSE(cursor.next());
  cursor.seek_ordinal(0);
  EXPECT_FALSE(cursor.prev());
}

TEST_F(TrsCursorTest, WalksToTheEndAndBack) {
  // The last round is one past the end and expects nothing.
  for (std::size_t ordinal = 0; ordinal <= samples.size(); ++ordinal) ASSERT_EQ(cursor.next(), expected(ordinal));
  for (std::size_t ordinal = samples.size(); ordinal-- > 0;) {
    ASSERT_EQ(cursor.prev(), expected(ordinal));
    // A copy reads forward again, so the cursor itself keeps walking back.
    ASSERT_EQ(TrsCursor(cursor).next(), expected(ordinal));
  }
  EXPECT_FALSE(cursor.prev());
}

TEST_F(TrsCursorTest, SeeksToTheFirstTransitionAtOrAfterASample) {
  for (const Sample near : samples) {
    // For sample 0 this includes -1, which must lead to the start. Among repeated samples the
    // first is expected, as from lower_bound.
    for (const Sample sample : {near - 1, near, near + 1}) {
      const std::size_t ordinal = std::ranges::lower_bound(samples, sample) - samples.begin();
      cursor.seek(sample);
      ASSERT_EQ(cursor.ordinal(), ordinal);
      ASSERT_EQ(TrsCursor(cursor).prev(), expected(ordinal - 1));
      ASSERT_EQ(cursor.next(), expected(ordinal));
    }
  }
}

TEST_F(TrsCursorTest, ScansFromAnyOrdinal) {
  for (std::size_t from = 0; from <= samples.size(); ++from) {
    const std::size_t to = std::min(from + 150, samples.size());
    std::vector<Sample> scanned;
    cursor.seek_ordinal(from);
    ASSERT_EQ(cursor.scan(150, [&](Sample sample, bool) { scanned.push_back(sample); }), to - from);
    ASSERT_EQ(scanned, std::vector(samples.begin() + from, samples.begin() + to));
    // After a scan the cursor must stand right behind the last transition visited.
    ASSERT_EQ(cursor.next(), expected(to));
  }
}

}  // namespace
}  // namespace korvane
