/*
 * Checks rows against cells worked out by hand and, for random data, against a slow second
 * implementation that steps through the transitions. Expected cells list flags, edge count and
 * first edge, where the flags add up from 1 for drawn, 2 for many edges, 4 for starting high, 8
 * for ending high and 16 for replayed. The period is the store's end sample throughout, so a
 * replay limit above it adds repetitions.
 */
#include "render/tile_row.h"

#include <cmath>
#include <numeric>
#include <random>

#include <gmock/gmock.h>

#include "core/panic.h"
#include "support/stores.h"

namespace korvane {

// Stays outside the unnamed namespace, where the test library's lookup by argument type would not
// find it. The plus signs make numbers of bytes that would print as characters.
void PrintTo(const TileCell& cell, std::ostream* out) {
  *out << '{' << +cell.flags << ", " << +cell.edges << ", " << +cell.first_edge << '}';
}

namespace {

using Row = std::vector<TileCell>;

constexpr Sample FOREVER = std::numeric_limits<Sample>::max();

// The cells start out zeroed, as the renderer expects of its buffer, and are written in place as
// bytes.
Row draw(const TrsStorePtr& store, double start, double spp, std::size_t width, Sample replay_until = 0) {
  Row row(width);
  const auto snapshot = store->snapshot();
  const std::span bytes(reinterpret_cast<std::uint8_t*>(row.data()), width * CELL_BYTES);
  render_tile_row(*snapshot, start, spp, width, snapshot->end_sample, replay_until, bytes);
  return row;
}

/// The same row by the plainest means: one transition, or one narrow chunk, after the other. It starts low.
Row draw_stepwise(const TrsStorePtr& store, double start, double spp, std::size_t width) {
  const auto snapshot = store->snapshot();
  const LevelChanges all = transitions_of(store);
  // Counts transitions, including the one that sets the initial level. As the data starts low, an
  // odd count means low.
  std::size_t next = 1;
  while (next < all.size() && all[next].sample < start) ++next;
  auto chunk = std::ranges::find_if(snapshot->chunks, [&](const TrsChunk& c) { return c.last >= start; });
  const auto start_chunk = chunk;
  Row row(width);
  for (std::size_t x = 0; x < width && start + x * spp < snapshot->end_sample; ++x) {
    const double end = start + (x + 1) * spp;
    const std::size_t before = next;
    std::optional<Sample> first_edge;
    for (; chunk != snapshot->chunks.end(); ++chunk) {
      const Sample span = chunk->last - chunk->base;
      // The chunk that holds the start is read exactly however narrow it is, because EdgeCounter
      // also begins with an exact count.
      if (chunk != start_chunk && span < spp) {
        // A chunk from 100 to 110 with 8 transitions and a column end at 105 gives 0.5, so 4 of
        // them count. The maximum keeps a chunk of one sample from dividing by zero.
        const double part = chunk->last < end ? 1 : std::clamp((end - chunk->base) / std::max<Sample>(span, 1), 0., 1.);
        next = chunk->first + static_cast<std::size_t>(part * chunk->count);
        if (next > before && !first_edge) first_edge = chunk->base;
      } else {
        for (; next < chunk->first + chunk->count && all[next].sample < end; ++next) {
          if (!first_edge) first_edge = all[next].sample;
        }
      }
      // A chunk that reaches the column's end is kept, since the next column may need the rest of
      // it.
      if (chunk->last >= end) break;
    }
    row[x].flags = 1 + (next - before > 1 ? 2 : 0) + (before % 2 ? 0 : 4) + (next % 2 ? 0 : 8);
    row[x].edges = std::min<std::size_t>(next - before, 255);
    if (first_edge) row[x].first_edge = std::clamp(std::round((*first_edge - (start + x * spp)) / spp * 255), 0., 255.);
  }
  return row;
}

TEST(TileRow, DrawsLevelsAndEdgesBetweenZeroAndTheLimit) {
  const auto store = store_of({2, 20, 21, 23, 35}, 45);
  // Column 3 covers 15 to 25 and holds 20, 21 and 23: high to low, with the first edge halfway, at
  // 127.5 rounded to 128. The edge at 35 belongs to the column that starts there.
  EXPECT_EQ(draw(store, -15, 10, 7), (Row{{}, {9, 1, 179}, {13}, {7, 3, 128}, {1}, {9, 1, 0}, {}}));
  EXPECT_EQ(draw(store, 1.5, 0.25, 4), (Row{{1}, {1}, {9, 1, 0}, {13}}));
}

TEST(TileRow, DrawsAChannelWithoutEdges) {
  EXPECT_EQ(draw(TrsStore::constant(true, 20), 0, 10, 3), (Row{{13}, {13}, {}}));
  EXPECT_EQ(draw(TrsStore::from_chunks({}, 20, true), 0, 10, 3), (Row{{1}, {1}, {}}));
}

TEST(TileRow, CapsTheEdgeCount) {
  std::vector<Sample> edges(300);
  std::iota(edges.begin(), edges.end(), 1);
  // The 300 edges leave the level low, though the capped 255 is odd. The first lies at 1/510 of
  // the width, which makes 0.5 and rounds to 1.
  EXPECT_EQ(draw(store_of(edges, 510), 0, 510, 1), (Row{{3, 255, 1}}));
}

TEST(TileRow, SearchingGivesTheSameCellsAsStepping) {
  std::mt19937_64 random(3);
  const auto store = std::make_shared<TrsStore>();
  TrsWriter writer = store->writer();
  // Starts low, as draw_stepwise takes for granted.
  writer.extend(0, false);
  for (int burst = 0; burst < 150; ++burst) {
    if (burst % 2 == 0) writer.publish();
    const std::uint64_t gap = 2 << random() % 12;
    // A gap of 0 can come up, so some transitions share a sample.
    for (auto edges = random() % (2 << random() % 11); edges > 0; --edges) {
      writer.push(writer.end_sample() + random() % gap, !writer.level());
    }
  }
  writer.publish();
  for (double spp = 0.3; spp < 2 * writer.end_sample(); spp *= 1.3) {
    for (const double start : {0.0, random() % writer.end_sample() + 0.5}) {
      ASSERT_EQ(draw(store, start, spp, 500), draw_stepwise(store, start, spp, 500)) << start << " " << spp;
      // Whole widths from 0 put column borders right on samples, where an edge must fall to the
      // later column.
      const double whole = std::ceil(spp);
      ASSERT_EQ(draw(store, 0, whole, 500), draw_stepwise(store, 0, whole, 500)) << whole;
    }
  }
}

TEST(TileRow, RepeatsTheDataUpToTheReplayLimit) {
  const auto store = store_of({15}, 20);
  EXPECT_EQ(draw(store, 0, 10, 6, 50), (Row{{1}, {9, 1, 128}, {17}, {25, 1, 128}, {17}, {}}));
  // 1e15 is a multiple of 20, so the row starts 10 samples into a repetition, and its first column
  // holds the edge at 15.
  EXPECT_EQ(draw(store, 1e15 + 10, 10, 3, FOREVER), (Row{{25, 1, 128}, {17}, {25, 1, 128}}));
  EXPECT_EQ(draw(store, 0, 10, 3, 20), draw(store, 0, 10, 3));
  EXPECT_EQ(draw(store, 30, 0, 2, FOREVER), Row(2));
}

TEST(TileRow, BlursRepetitionsNarrowerThanAColumn) {
  // Column 0 starts in the data and is not marked. The others get 100 * 2 / 20 = 10 edges.
  EXPECT_EQ(draw(store_of({10, 15}, 20), 0, 100, 4, 300), (Row{{3, 2, 26}, {19, 10}, {19, 10}, {}}));
  // 25 * 1 / 20 rounds to 1 and is raised to 2.
  EXPECT_EQ(draw(store_of({10}, 20), 25, 25, 1, 300), (Row{{19, 2}}));
  EXPECT_EQ(draw(TrsStore::constant(true, 20), 0, 100, 2, 300), (Row{{13}, {29}}));
}

TEST(TileRow, AnyNumbersGiveARow) {
  // Zero, overflowing, infinite and undefined numbers must each end in cells that are either blank
  // or marked as drawn.
  const double numbers[] = {0, 1e-300, 0.5, 1, -1, 9.2e18, 1e19, -1e19, 1e308, -1e308, INFINITY, NAN};
  for (const Sample period : {Sample{1}, Sample{1000}, FOREVER - 1}) {
    const auto store = store_of({0, period / 2, period}, period);
    for (const double start : numbers) {
      for (const double spp : numbers) {
        for (const TileCell& cell : draw(store, start, spp, 50, FOREVER)) {
          ASSERT_TRUE(cell == TileCell{} || cell.flags & TileCell::DRAWN);
        }
      }
    }
  }
}

TEST(TileRow, AShortBufferIsAPanic) {
  // Seven bytes hold one cell of four, not two.
  Bytes out(7);
  EXPECT_THROW(render_tile_row({}, 0, 1, 2, 10, 0, out), Panic);
}

}  // namespace
}  // namespace korvane
