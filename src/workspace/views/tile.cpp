/*
 * Builds the binary reply for a tile: a header, then one row of cells per requested channel, in
 * request order. The size is checked before anything is allocated, and the snapshots are taken
 * before the parallel jobs start, so the jobs only read shared data and each writes its own slice
 * of the reply.
 */
#include "workspace/views/tile.h"

#include "core/parallel.h"
#include "render/tile_row.h"

namespace korvane {
namespace {

constexpr std::size_t MAX_REPLY_MIB = 64;

void tile_row_job(const cmd::Tile& request, const TrsSnapshot& snapshot, Sample data_end, std::span<std::uint8_t> row) {
  const std::size_t width = row.size() / CELL_BYTES;
  // `replay_until` counts only for generation rows; a capture's tile ignores it.
  if (request.generator && request.replay_until) {
    render_tile_row(snapshot, request.first, request.spp, width, data_end, *request.replay_until, row);
  } else {
    tile_row_cells(snapshot, request.first, request.spp, 0, width, data_end, row);
  }
}

}  // namespace

Result<BinaryReply> render_tile(const cmd::Tile& request, const TrsStores& stores, Sample data_end) {
  const std::size_t rows = request.channels.size();
  const std::size_t width = std::min(request.width, MAX_TILE_WIDTH);
  const std::size_t row_bytes = width * CELL_BYTES;
  const std::size_t reply_bytes = BINARY_REPLY_HEADER_BYTES + rows * row_bytes;
  // The header counts too: 2048 rows of 8192 four-byte cells fill 64 MiB exactly, so they are
  // refused, and 2047 pass.
  if (reply_bytes > MAX_REPLY_MIB << 20) {
    return fail("a tile of {} channels by {} columns is larger than {} MiB", rows, width, MAX_REPLY_MIB);
  }

  // One snapshot per store, so that a channel listed twice is drawn the same twice.
  std::vector<TrsSnapshotPtr> snapshots(stores.size());
  std::ranges::transform(stores, snapshots.begin(), &TrsStore::snapshot);

  BinaryReply reply = begin_binary_reply(request.id);
  reply.resize(reply_bytes);
  const auto cells = std::span(reply).subspan(BINARY_REPLY_HEADER_BYTES);
  parallel_for(rows, [&](std::size_t row) {
    const Channel channel = request.channels[row];
    // The row keeps the zeros from the resize, which is what a blank row is.
    if (channel >= snapshots.size()) return;
    tile_row_job(request, *snapshots[channel], data_end, cells.subspan(row * row_bytes, row_bytes));
  });
  return reply;
}

}  // namespace korvane
