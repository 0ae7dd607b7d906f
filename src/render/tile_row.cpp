/*
 * Turns a snapshot into display cells, first the recorded data and then, where the device replays
 * it, the repetitions. One EdgeCounter moves along with the columns, so a cell's edges are the
 * difference between two counts, and its levels follow from their parity. Repetitions at least a
 * column wide go through the same loop with a shifted start, while narrower ones share a single
 * estimated cell. The replay flag is set last, over what was drawn.
 */
#include "render/tile_row.h"

#include <cmath>

#include "core/panic.h"
#include "core/saturate.h"
#include "render/edge_counter.h"

namespace korvane {
namespace {

constexpr double END_OF_CELL = 255;

/// Where a row's columns lie among the samples.
struct Columns {
  double start;
  double spp;
  std::size_t width;

  double start_of(std::size_t column) const { return start + static_cast<double>(column) * spp; }

  /// The first column that starts at or after `sample`, or `width`.
  std::size_t first_from(Sample sample) const {
    // With start -15 and spp 10, sample 20 gives 3.5 and so column 4, which starts at 25.
    return std::min(saturate_cast<std::size_t>(std::ceil((static_cast<double>(sample) - start) / spp)), width);
  }
};

void require_room(std::span<std::uint8_t> out, std::size_t width) {
  // Dividing the size avoids the overflow that a huge width times CELL_BYTES could cause.
  if (out.size() / CELL_BYTES < width) panic("assertion failed: out.len() >= width * CELL_BYTES");
}

void put_cell(std::span<std::uint8_t> out, std::size_t column, TileCell cell) {
  store_le(&out[column * CELL_BYTES], cell);
}

/// The cell of a column that starts at `level`, with its first edge at `fraction` of its width.
TileCell make_cell(bool level, std::uint64_t edges, double fraction) {
  TileCell cell{.flags = TileCell::DRAWN, .edges = saturate_cast<std::uint8_t>(edges)};
  if (edges > 1) cell.flags |= TileCell::MANY_EDGES;
  if (level) cell.flags |= TileCell::STARTS_HIGH;
  // Parity comes from the full count, not from the byte that stops at 255: three edges from high
  // end low.
  if (level != (edges % 2 == 1)) cell.flags |= TileCell::ENDS_HIGH;
  if (edges > 0) cell.first_edge = saturate_cast<std::uint8_t>(std::round(fraction * END_OF_CELL));
  return cell;
}

/// Draws repetitions that are each at least a column wide, so that no more than `width` of them are in view.
void draw_repetitions(const TrsSnapshot& snapshot, const Columns& columns, Sample period, Sample replay_until,
                      std::span<std::uint8_t> out) {
  // Rounding may put the quotient one too high.
  const auto quotient = saturate_cast<Sample>(columns.start / static_cast<double>(period));
  // Going one repetition back makes up for that: start 45 and period 20 give quotient 2 and begin
  // 20. It stays at least one period, since the first pass has drawn the data itself.
  Sample begin = saturating_mul(std::max<Sample>(quotient, 2) - 1, period);
  for (std::size_t visits = 0; visits < columns.width + 2 && begin < replay_until; ++visits) {
    const Sample end = std::min(saturating_add(begin, period), replay_until);
    const std::size_t first_column = columns.first_from(begin);
    if (first_column == columns.width) return;
    // Column numbers stay those of the whole row and only the origin moves. With begin 20, column
    // 2 of a row from 0 at spp 10 covers samples 0 to 10 of the data.
    const double start = columns.start - static_cast<double>(begin);
    tile_row_cells(snapshot, start, columns.spp, first_column, columns.first_from(end), period, out);
    begin = end;
  }
}

/// The cell of any column that holds more than a whole repetition.
TileCell blurred_cell(const TrsSnapshot& snapshot, double spp, Sample period) {
  if (snapshot.count < 2) return make_cell(snapshot.initial_level(), 0, 0);
  // The first transition only sets the initial level, so six make five edges: over a period of
  // 1000, spp 1500 gives 7.5, rounded to 8. At least 2 are reported, to agree with MANY_EDGES.
  const double edges = spp * static_cast<double>(snapshot.count - 1) / static_cast<double>(period);
  return {.flags = TileCell::DRAWN | TileCell::MANY_EDGES,
          .edges = saturate_cast<std::uint8_t>(std::max(std::round(edges), 2.0))};
}

}  // namespace

void tile_row_cells(const TrsSnapshot& snapshot, double start, double spp, std::size_t first_column,
                    std::size_t end_column, Sample limit, std::span<std::uint8_t> out) {
  require_room(out, end_column);
  const Columns columns{start, spp, end_column};
  const bool initial_level = snapshot.initial_level();
  std::optional<EdgeCounter> counter;
  for (std::size_t column = first_column; column < end_column; ++column) {
    const double from = columns.start_of(column);
    const double to = columns.start_of(column + 1);
    // A column that begins before 0 but reaches past it is still drawn.
    if (to <= 0) continue;
    if (from >= static_cast<double>(limit)) return;
    if (!counter) counter.emplace(snapshot, from, spp);
    const std::uint64_t edges_before = counter->edges();
    // Must be read before advance, which may move next_edge beyond this column.
    const double fraction = (static_cast<double>(counter->next_edge()) - from) / spp;
    counter->advance(to);
    const bool level = initial_level != (edges_before % 2 == 1);
    put_cell(out, column, make_cell(level, counter->edges() - edges_before, fraction));
  }
}

void render_tile_row(const TrsSnapshot& snapshot, double start, double spp, std::size_t width, Sample period,
                     Sample replay_until, std::span<std::uint8_t> out) {
  // Its check of out covers the whole width, and so the writes further down too.
  tile_row_cells(snapshot, start, spp, 0, width, period, out);
  const bool replays = period > 0 && period < replay_until && spp > 0;
  if (!replays) return;

  const Columns columns{start, spp, width};
  const std::size_t first_column = columns.first_from(period);
  const std::size_t end_column = columns.first_from(replay_until);
  if (spp <= static_cast<double>(period)) {
    draw_repetitions(snapshot, columns, period, replay_until, out);
  } else {
    const TileCell cell = blurred_cell(snapshot, spp, period);
    for (std::size_t column = first_column; column < end_column; ++column) put_cell(out, column, cell);
  }
  // A column that begins before the period's end stays unmarked even if it reaches into the
  // replay.
  for (std::size_t column = first_column; column < end_column; ++column) {
    std::uint8_t& flags = out[column * CELL_BYTES];
    if (flags & TileCell::DRAWN) flags |= TileCell::REPLAYED;
  }
}

}  // namespace korvane
