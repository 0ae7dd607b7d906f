#pragma once

#include "script/api/script_run.h"

namespace korvane {

/// Carries a run's output to native code. A call costs far more than a few stores, so the preludes write rows of
/// numbers into shared memory with `api.emit`, and the rows cross over a thousand at a time. See batch.js.
class Batch {
 public:
  static constexpr std::size_t ROW_SIZE = 8;
  using Row = std::span<const double, ROW_SIZE>;

  /// `take_rows` must call `drain`. It is called whenever the batch is full. `extra_cells` follow the rows, for the
  /// kind of run to use.
  Batch(ScriptRun& run, std::function<void()> take_rows, std::size_t extra_cells = 0);
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  /// Hands each row that is new to `take`. The script may be anywhere, since it counts a row only once that is whole.
  void drain(auto&& take) {
    for (const std::size_t count = row_count(); drained_ < count; ++drained_) {
      take(Row(&(*numbers_)[(1 + drained_) * ROW_SIZE], ROW_SIZE));
    }
  }

  /// One of the numbers `host.shared[1]` to `[7]`, which are for the kind of run to use.
  double& cell(std::size_t index) { return (*numbers_)[index]; }

  /// The index in `host.shared` of the first extra cell.
  std::size_t extra_index() const;
  std::span<double> extra_cells() { return std::span(*numbers_).subspan(extra_index()); }

 private:
  std::size_t row_count() const;

  std::shared_ptr<std::vector<double>> numbers_;  ///< A row of cells, the first the count of rows, then the rows.
  std::size_t drained_ = 0;
};

}  // namespace korvane
