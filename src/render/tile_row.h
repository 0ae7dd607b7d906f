// Condenses a channel into a row of display cells, one per screen column. Column x covers the samples from
// `start + x * spp` up to, but without, `start + (x + 1) * spp`. Rows are drawn into zero-filled buffers, so a cell
// that is left alone reads as not drawn. Any numbers give a row, and promptly.
#pragma once

#include <cstdint>
#include <span>

#include "trs/snapshot.h"

namespace korvane {

/// A cell as the client receives it.
struct TileCell {
  static constexpr std::uint8_t DRAWN = 0x01;
  static constexpr std::uint8_t MANY_EDGES = 0x02;
  static constexpr std::uint8_t STARTS_HIGH = 0x04;
  static constexpr std::uint8_t ENDS_HIGH = 0x08;
  static constexpr std::uint8_t REPLAYED = 0x10;

  std::uint8_t flags = 0;
  std::uint8_t edges = 0;       ///< Stops at 255.
  std::uint8_t first_edge = 0;  ///< From 0 at the column's start to 255 at its end.
  std::uint8_t unused = 0;

  bool operator==(const TileCell&) const = default;
};

inline constexpr std::size_t CELL_BYTES = sizeof(TileCell);

/// Draws the columns from `first_column` up to `end_column`, but for those before sample 0 and from sample `limit` on.
void tile_row_cells(const TrsSnapshot& snapshot, double start, double spp, std::size_t first_column,
                    std::size_t end_column, Sample limit, std::span<std::uint8_t> out);

/// Draws a row whose `period` samples of data the device repeats up to sample `replay_until`.
void render_tile_row(const TrsSnapshot& snapshot, double start, double spp, std::size_t width, Sample period,
                     Sample replay_until, std::span<std::uint8_t> out);

}  // namespace korvane
