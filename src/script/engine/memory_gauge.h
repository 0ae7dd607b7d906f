#pragma once

#include <optional>

#include "core/result.h"
#include "script/engine/engine.h"
#include "script/engine/spidermonkey.h"

namespace korvane::engine {

/// Holds one context to its memory limit, counting what lies outside the heap too: strings, elements, array buffers,
/// and the source texts of whatever the script compiles. What it finds is also its share of a budget that other runs
/// take from.
class MemoryGauge {
 public:
  MemoryGauge(JSContext* context, std::uint64_t limit, MemoryBudget& budget)
      : context_(context), limit_(limit), collect_above_(limit), budget_(budget), figures_(context) {}
  ~MemoryGauge() { budget_.give_back(share_); }
  MemoryGauge(const MemoryGauge&) = delete;
  MemoryGauge& operator=(const MemoryGauge&) = delete;

  /// Call it once, in the script's realm.
  bool start();

  /// Fails when the script holds too much. Garbage does not count.
  Result<void> check();

  std::uint64_t bytes_last_seen() const { return bytes_last_seen_; }

 private:
  /// The engine's running totals, which cost nothing to read but leave compiled code out.
  std::optional<std::uint64_t> counted_bytes();
  /// Everything, by a walk over the whole heap.
  std::uint64_t weighed_bytes();
  bool process_has_grown();
  /// Makes the share of the budget this much; false, leaving it as it was, when the budget has not enough.
  bool hold_share(std::uint64_t bytes);

  JSContext* const context_;
  const std::uint64_t limit_;
  std::uint64_t collect_above_;
  std::uint64_t bytes_last_seen_ = 0;
  MemoryBudget& budget_;
  std::uint64_t share_ = 0;
  std::optional<std::uint64_t> least_resident_;  ///< Of the process, since the last weighing.
  std::uint64_t checks_ = 0;
  int failed_readings_ = 0;
  JS::PersistentRootedObject figures_;
};

}  // namespace korvane::engine
