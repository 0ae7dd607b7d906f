// The transition store and tile rows, on transitions about 100 samples apart.
#include <fmt/core.h>

#include "bench.h"
#include "render/tile_row.h"
#include "trs/cursor.h"
#include "trs/store.h"

namespace korvane::bench {
namespace {

constexpr std::uint64_t MANY = 100'000'000;
constexpr std::uint64_t FEW = 1'000'000;
constexpr std::size_t COLUMNS = 2000;
/// The first run of a fresh process pays for the system's first touch of each page, which on a virtual machine can
/// cost more than the work itself. The best of two runs, the first freed before the second, is what a capture costs.
constexpr int WARM_RUNS = 2;

/// Pushes `count` transitions from 68 to 131 samples apart, and publishes as a driver does.
TrsSnapshotPtr capture(std::uint64_t count) {
  constexpr std::uint64_t BATCH = 10'000;
  const auto store = std::make_shared<TrsStore>();
  TrsWriter writer = store->writer();
  std::uint64_t random = 1;
  Sample sample = 0;
  auto published = Clock::now();
  for (std::uint64_t done = 0; done < count; done += BATCH) {
    for (std::uint64_t index = 0; index < BATCH; ++index) {
      random = random * 6364136223846793005 + 1;
      sample += 68 + static_cast<Sample>(random >> 58);
      writer.push(sample, index % 2 == 0);
    }
    if (Clock::now() - published < 50ms) continue;
    writer.publish();
    published = Clock::now();
  }
  writer.publish();
  return store->snapshot();
}

double millions_per_second(double duration) { return MANY / duration / 1e6; }

double read_seconds(const TrsSnapshotPtr& snapshot) {
  return seconds([&] {
    TrsCursor cursor(snapshot);
    Sample previous = 0;
    Sample widest = 0;
    while (const auto transition = cursor.next()) {
      widest = std::max(widest, transition->sample - previous);
      previous = transition->sample;
    }
    require(widest == 131 && previous == snapshot->end_sample, "the cursor reads what was pushed");
  });
}

double load_seconds(const TrsSnapshot& saved) {
  return seconds(
      [&] {
        ChunkArena arena;
        std::vector<TrsChunk> chunks;
        chunks.reserve(saved.chunks.size());
        for (const TrsChunk& chunk : saved.chunks) {
          chunks.push_back(TrsChunk::from_bytes(chunk.base, chunk.bytes(), arena).value());
        }
        const auto loaded = TrsStore::from_chunks(std::move(chunks), saved.end_sample, saved.level);
        require(loaded->snapshot()->count == saved.count, "the loaded store is whole");
      },
      WARM_RUNS);
}

/// The cost of a publish that seals one more chunk onto `chunks` of them.
double publish_seconds(std::size_t chunks) {
  constexpr int PUBLISHES = 10;
  const auto store = std::make_shared<TrsStore>();
  TrsWriter writer = store->writer();
  const auto publish = [&](std::size_t times) {
    for (std::size_t time = 0; time < times; ++time) {
      writer.push(writer.end_sample() + 100, !writer.level());
      writer.publish();
    }
  };
  publish(chunks);
  return seconds([&] { publish(PUBLISHES); }, 20) / PUBLISHES;
}

/// The time of the slowest row, from a tenth of a sample per column to the whole capture in view.
double slowest_row_seconds(const TrsSnapshot& snapshot) {
  const auto length = static_cast<double>(snapshot.end_sample);
  Bytes row(COLUMNS * CELL_BYTES);
  double slowest = 0;
  for (double spp = length / COLUMNS; spp > 0.1; spp /= 1.25) {
    const double start = (length - spp * COLUMNS) / 2;
    const auto draw = [&] { tile_row_cells(snapshot, start, spp, 0, COLUMNS, snapshot.end_sample, row); };
    slowest = std::max(slowest, seconds(draw, 10));
    require(row[row.size() - CELL_BYTES] & TileCell::DRAWN, "the row is drawn to its end");
    std::ranges::fill(row, 0);
  }
  return slowest;
}

}  // namespace

KORVANE_BENCH(store) {
  const double memory_before = memory_bytes();
  TrsSnapshotPtr snapshot;
  const double push_seconds = seconds(
      [&] {
        snapshot = nullptr;
        snapshot = capture(MANY);
      },
      WARM_RUNS);
  require(snapshot->count == MANY + 1, "every transition is stored");
  at_least("push", millions_per_second(push_seconds), 100, "M/s");
  at_most("resident memory per transition, at its peak", (memory_bytes("VmHWM") - memory_before) / MANY, 4, "bytes");
  at_least("cursor", millions_per_second(read_seconds(snapshot)), 100, "M/s");
  at_least("check and load chunks", millions_per_second(load_seconds(*snapshot)), 100, "M/s");

  const double short_list = publish_seconds(500);
  at_most("publish with 500,000 chunks, against 500", publish_seconds(500'000) / short_list, 2, "x",
          fmt::format("{:.0f} ns with 500", short_list * 1e9));
}

KORVANE_BENCH(tile_row) {
  const double few = slowest_row_seconds(*capture(FEW));
  const double many = slowest_row_seconds(*capture(MANY));
  at_most("2,000 columns of 10^8 transitions, slowest zoom", many * 1e3, 2, "ms");
  at_most("the same, against 10^6 transitions", many / few, 1.5, "x", fmt::format("{:.3f} ms for 10^6", few * 1e3));
}

}  // namespace korvane::bench
