/*
 * Sets up the memory that a run shares with its script, and serves the call by which the script
 * has a batch emptied.
 */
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
    : numbers_(std::make_shared<std::vector<double>>((1 + MAX_ROWS) * ROW_SIZE + extra_cells)) {
  run.share(numbers_);
  run.add_prelude(BATCH_JS);
  run.define("empty_batch", [this, take_rows = std::move(take_rows)](const Arguments&) {
    // The rows are taken while the count still stands; then count and drained_ return to 0
    // together, or drain would skip rows of the next batch.
    take_rows();
    cell(COUNT_CELL) = 0;
    drained_ = 0;
    return engine::Value();
  });
}

std::size_t Batch::extra_index() const { return (1 + MAX_ROWS) * ROW_SIZE; }

// The script can write any number here, so the limit keeps drain within the rows.
std::size_t Batch::row_count() const { return std::min(saturate_cast<std::size_t>((*numbers_)[COUNT_CELL]), MAX_ROWS); }

}  // namespace korvane
