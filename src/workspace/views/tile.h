#pragma once

#include "core/result.h"
#include "protocol/views.h"
#include "trs/store.h"
#include "workspace/views/binary_reply.h"

namespace korvane {

/// The most columns that a tile has, of samples or of decoded values.
inline constexpr std::uint32_t MAX_TILE_WIDTH = 8192;

/// Draws a row of cells for each requested channel, in parallel, from what `stores` have published up to `data_end`.
/// A channel without a store gets a blank row. Fails only when the reply would be unreasonably large.
Result<BinaryReply> render_tile(const cmd::Tile& request, const TrsStores& stores, Sample data_end);

}  // namespace korvane
