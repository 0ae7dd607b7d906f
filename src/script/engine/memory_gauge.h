#pragma once

#include <optional>

#include "core/result.h"
#include "script/engine/spidermonkey.h"

namespace korvane::engine {

/// Holds one context to its memory limit, counting what lies outside the heap too: strings, elements, array buffers,
/// and the source texts of whatever the script compiles.
class MemoryGauge {
 public:
  MemoryGauge(JSContext* context, std::uint64_t limit)
      : context_(context), limit_(limit), collect_above_(limit), figures_(context) {}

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

  JSContext* const context_;
  const std::uint64_t limit_;
  std::uint64_t collect_above_;
  std::uint64_t bytes_last_seen_ = 0;
  std::optional<std::uint64_t> least_resident_;  ///< Of the process, since the last weighing.
  std::uint64_t checks_ = 0;
  int failed_readings_ = 0;
  JS::PersistentRootedObject figures_;
};

}  // namespace korvane::engine
