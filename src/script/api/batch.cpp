#include "script/api/batch.h"

#include <algorithm>

#include "core/saturate.h"
#include "script/api/batch.js.h"

namespace korvane {
namespace {

constexpr std::size_t MAX_ROWS = 1024;
constexpr std::size_t COUNT_CELL = 0;

}  // namespace

Batch::Batch(ScriptRun& run, std::function<void()> take_rows, std::size_t extra_cells)
    : numbers_(std::make_shared<std::vector<double>>((1 + 2 * MAX_ROWS) * ROW_SIZE + extra_cells)) {
  run.share(numbers_);
  run.add_prelude(BATCH_JS);
  run.define("empty_batch", [this, take_rows = std::move(take_rows)](const Arguments&) {
    take_rows();
    half_ ^= 1;
    cell(COUNT_CELL) = 0;
    drained_ = 0;
    return engine::Value(static_cast<double>(half_ * MAX_ROWS * ROW_SIZE));
  });
}

std::size_t Batch::extra_index() const { return (1 + 2 * MAX_ROWS) * ROW_SIZE; }

std::span<const double> Batch::new_rows() {
  const std::size_t count = std::min(saturate_cast<std::size_t>((*numbers_)[COUNT_CELL]), MAX_ROWS);
  const std::size_t first = (1 + half_ * MAX_ROWS + drained_) * ROW_SIZE;
  const std::size_t size = (count - std::min(drained_, count)) * ROW_SIZE;
  drained_ = std::max(drained_, count);
  return std::span(*numbers_).subspan(first, size);
}

}  // namespace korvane
