#include "script/engine/memory_gauge.h"

#include <algorithm>

#include "script/engine/engine.h"

namespace korvane::engine {
namespace {

/// A reading fails at the very end of the stack. A script that stays there would go unmeasured.
constexpr int MAX_FAILED_READINGS = 10;

}  // namespace

bool MemoryGauge::start() {
  figures_ = js::gc::NewMemoryInfoObject(context_);
  return figures_ != nullptr;
}

Result<void> MemoryGauge::check() {
  std::optional<std::uint64_t> bytes = bytes_in_use();
  if (!bytes) return ++failed_readings_ < MAX_FAILED_READINGS ? Result<void>() : fail("too much recursion");
  if (*bytes <= collect_above_) return {};

  JS_GC(context_);
  bytes = bytes_in_use();
  if (!bytes || *bytes > limit_) return fail("{}", OUT_OF_MEMORY);
  // A script just below the limit must still get some work done between two collections.
  collect_above_ = std::max(limit_, *bytes + limit_ / 16);
  return {};
}

std::optional<std::uint64_t> MemoryGauge::bytes_in_use() {
  JS::RootedValue heap(context_);
  JS::RootedValue outside(context_);
  if (!JS_GetProperty(context_, figures_, "gcBytes", &heap) ||
      !JS_GetProperty(context_, figures_, "mallocBytes", &outside)) {
    JS_ClearPendingException(context_);
    return std::nullopt;
  }
  failed_readings_ = 0;
  return static_cast<std::uint64_t>(heap.toNumber() + outside.toNumber());
}

}  // namespace korvane::engine
