/*
 * Writes the sample table by merging the edges of the chosen channels. Each column holds its
 * channel's current level and its next edge. The loop goes from the start of the range to the
 * nearest next edge of any column, writing a row at each stop, and a closing row follows at the
 * end.
 */
#include <algorithm>
#include <limits>

#include "trs/cursor.h"
#include "workspace/export/tables.h"

namespace korvane {
namespace {

/// A channel, followed from edge to edge.
class CsvChannelColumn {
 public:
  /// Starts with the level just before `from`.
  CsvChannelColumn(const TrsSnapshotPtr& snapshot, Sample from) : cursor_(snapshot) {
    cursor_.seek(from);
    // An empty store has no record for the cursor to stand on, so the snapshot gives the level.
    level_ = snapshot->count == 0 ? snapshot->level : cursor_.level();
    // The record of the initial level is no edge.
    if (cursor_.ordinal() == 0) cursor_.next();
    read_edge();
  }

  bool level() const { return level_; }
  /// Beyond every range when there is none.
  Sample next_edge() const { return next_.sample; }

  void pass_edges_before(Sample sample) {
    while (next_.sample < sample) {
      level_ = next_.level;
      read_edge();
    }
  }

 private:
  void read_edge() {
    const std::optional<Transition> edge = cursor_.next();
    // With the largest sample as its next edge, a finished channel never wins the minimum in the
    // row loop.
    next_ = edge ? LevelChange{edge->sample, edge->level} : LevelChange{std::numeric_limits<Sample>::max()};
  }

  TrsCursor cursor_;
  bool level_ = false;
  LevelChange next_;
};

Result<void> write_csv_sample_row(CsvLine& line, const std::vector<CsvChannelColumn>& columns, Sample sample) {
  line.begin_row(sample);
  for (const CsvChannelColumn& column : columns) line.push_level(column.level());
  return line.end_line();
}

}  // namespace

IoResult<> write_sample_table(CsvExport& csv, const TrsStores& stores, const std::vector<Channel>& channels) {
  std::vector<CsvChannelColumn> columns;
  csv.line.begin_header();
  for (const Channel channel : channels) {
    if (channel >= stores.size()) continue;
    columns.emplace_back(stores[channel]->snapshot(), csv.from);
    csv.line.push_field(csv.workspace.channel_name(channel));
  }
  if (columns.empty()) return fail("no channel selected");
  TRY(csv.line.end_line());

  for (Sample sample = csv.from; sample < csv.to;) {
    Sample next = csv.to;
    for (CsvChannelColumn& column : columns) {
      // The added one lets an edge at this very sample show in its row. It also leaves every next
      // edge beyond the sample, so the loop moves on.
      column.pass_edges_before(sample + 1);
      next = std::min(next, column.next_edge());
    }
    TRY(write_csv_sample_row(csv.line, columns, sample));
    TRY(csv.step(sample - csv.from, csv.to - csv.from));
    sample = next;
  }
  // Edges at the end itself are not passed. This is the sole row when both ends are equal.
  return write_csv_sample_row(csv.line, columns, csv.to);
}

}  // namespace korvane
