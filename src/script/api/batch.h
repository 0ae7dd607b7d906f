#pragma once

#include "script/api/script_run.h"

namespace korvane {

/// Carries a run's output to native code. A call costs far more than a few stores, so the preludes write rows of
/// numbers into shared memory with `api.emit`, and the rows cross over a thousand at a time. There are two halves of
/// rows: while native code stores the rows of one, the script fills the other. See batch.js.
class Batch {
 public:
  static constexpr std::size_t ROW_SIZE = 8;
  using Row = std::span<const double, ROW_SIZE>;

  /// `take_rows` must take the new rows. It is called whenever a half is full, and the script goes on in the other
  /// once it returns. `extra_cells` follow the rows, for the kind of run to use.
  Batch(ScriptRun& run, std::function<void()> take_rows, std::size_t extra_cells = 0);
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  /// The cells of the rows that are new since the last call, row after row. The script may be anywhere, since it counts
  /// a row only once that is whole. They stay as they are until `take_rows` is called again.
  std::span<const double> new_rows();

  /// Hands each row of `rows` to `take`.
  static void for_each_row(std::span<const double> rows, auto&& take) {
    for (std::size_t at = 0; at < rows.size(); at += ROW_SIZE) take(Row(&rows[at], ROW_SIZE));
  }

  /// Hands each new row to `take`.
  void drain(auto&& take) { for_each_row(new_rows(), take); }

  /// One of the numbers `host.shared[1]` to `[7]`, which are for the kind of run to use.
  double& cell(std::size_t index) { return (*numbers_)[index]; }

  /// The index in `host.shared` of the first extra cell.
  std::size_t extra_index() const;
  std::span<double> extra_cells() { return std::span(*numbers_).subspan(extra_index()); }

 private:
  std::shared_ptr<std::vector<double>> numbers_;  ///< A row of cells, the first the count of rows, then the halves.
  std::size_t half_ = 0;                          ///< The one that the script fills.
  std::size_t drained_ = 0;                       ///< Of its rows.
};

}  // namespace korvane
