// Chunks as a damaged file may hold them: whatever `TrsChunk::from_bytes` accepts, every reader must survive.
// The input is a series of chunks, each a base sample, a size byte and that many bytes.
#include <limits>

#include "fuzz/require.h"
#include "render/tile_row.h"
#include "trs/cursor.h"
#include "trs/store.h"
#include "workspace/analysis/overlay_row.h"
#include "workspace/analysis/timing_stats.h"

namespace korvane {
namespace {

std::vector<TrsChunk> load_chunks(ByteView input) {
  constexpr std::size_t HEADER_BYTES = sizeof(Sample) + 1;
  std::vector<TrsChunk> chunks;
  while (input.size() >= HEADER_BYTES) {
    const std::size_t size = std::min<std::size_t>(input[sizeof(Sample)], input.size() - HEADER_BYTES);
    ChunkArena arena;  // Its first slab fits exactly, so that the sanitizer sees a read past the chunk.
    const auto chunk = TrsChunk::from_bytes(load_le<Sample>(input.data()), input.subspan(HEADER_BYTES, size), arena);
    if (chunk) chunks.push_back(*chunk);
    input = input.subspan(HEADER_BYTES + size);
  }
  return chunks;
}

void walk(const TrsSnapshotPtr& snapshot) {
  TrsCursor cursor(snapshot);
  std::vector<Transition> all;
  while (const auto transition = cursor.next()) all.push_back(*transition);
  require(all.size() == snapshot->count);
  for (std::size_t ordinal = all.size(); ordinal-- > 0;) require(cursor.prev() == all[ordinal]);
  for (const TrsChunk& chunk : snapshot->chunks) {
    require(all[chunk.first + chunk.count - 1].sample == chunk.last);
    cursor.seek(chunk.last);
    const std::uint64_t ordinal = cursor.ordinal();
    if (const auto found = cursor.next()) require(found == all.at(ordinal));
  }
}

void draw(const TrsSnapshot& snapshot) {
  constexpr std::size_t WIDTH = 32;
  std::array<std::uint8_t, WIDTH * CELL_BYTES> row{};
  for (const double spp : {0.5, 100.0, 1e6, 1e12, 4e17}) {
    for (const double start : {-spp, 7 * spp}) {
      tile_row_cells(snapshot, start, spp, 0, WIDTH, snapshot.end_sample, row);
    }
  }
}

void analyse(const TrsStore& store) {
  const TrsSnapshotPtr snapshot = store.snapshot();
  const DrawnEdges drawn = {{100, OverlayLevel::high}, {5000, OverlayLevel::clear}};
  for (const Sample end : {Sample{1}, Sample{1'000'000}, snapshot->end_sample}) {
    require(compute_timing_stats(snapshot, 50, end, 1, [] { return true; }).has_value());
    walk(apply_overlay_row(snapshot, drawn, end)->snapshot());
    walk(TrsStore::copy_until(store, end)->snapshot());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto store = TrsStore::from_chunks(load_chunks({data, size}), std::numeric_limits<Sample>::max(), false);
  walk(store->snapshot());
  draw(*store->snapshot());
  analyse(*store);
  return 0;
}

}  // namespace korvane
