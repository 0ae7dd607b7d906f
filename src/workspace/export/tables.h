// What a CSV file holds for each source: its header and its rows.
#pragma once

#include "protocol/files.h"
#include "trs/store.h"
#include "workspace/export/csv_line.h"
#include "workspace/workspace.h"

namespace korvane {

/// One file being written, on its job's thread.
struct CsvExport {
  static constexpr std::uint64_t PERCENT = 100;
  static constexpr std::uint64_t STEPS_PER_CHECK = 512;

  /// Counts a step of work. Now and then it looks for a cancel, and reports that `done` of `total` are behind it.
  IoResult<> step(std::uint64_t done, std::uint64_t total) {
    if (++steps % STEPS_PER_CHECK != 0) return {};
    if (workspace.export_cancel) return io_cancelled();
    progress.set(static_cast<std::size_t>(static_cast<double>(done) / static_cast<double>(total) * PERCENT));
    return {};
  }

  Workspace& workspace;
  Sample from;  ///< Not negative.
  Sample to;    ///< Not before `from`. Only the closing row of samples lies here.
  CsvLine line;
  IoProgress progress{workspace, "export", PERCENT};
  std::uint64_t steps = 0;
};

/// A row at either end of the range, and one wherever a channel changes in between.
IoResult<> write_sample_table(CsvExport& csv, const TrsStores& stores, const std::vector<Channel>& channels);

/// A row wherever the decoders have something that starts in the range.
IoResult<> write_item_table(CsvExport& csv, const std::vector<InstanceId>& instances);
IoResult<> write_byte_table(CsvExport& csv, const std::vector<InstanceId>& instances);
IoResult<> write_packet_table(CsvExport& csv, const std::vector<InstanceId>& instances);

}  // namespace korvane
