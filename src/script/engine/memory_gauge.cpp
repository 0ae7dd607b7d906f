#include "script/engine/memory_gauge.h"

#include <algorithm>

#include "core/saturate.h"
#include "script/engine/engine.h"

namespace korvane::engine {
namespace {

/// A reading fails at the very end of the stack. A script that stays there would go unmeasured.
constexpr int MAX_FAILED_READINGS = 10;
constexpr std::uint64_t CHECKS_PER_EVICTION = 10;

/// What young objects own is counted only once they leave the nursery, and one array can grow in there for ever.
void evict_nursery(JSContext* context) { const JS::AutoDisableGenerationalGC briefly(context); }

}  // namespace

bool MemoryGauge::start() {
  // Near its own limit the collector thrashes, so that one only stops a single built-in that allocates without end.
  JS_SetGCParameter(context_, JSGC_MAX_BYTES, saturate_cast<std::uint32_t>(saturating_mul(limit_, 2)));
  figures_ = js::gc::NewMemoryInfoObject(context_);
  return figures_ != nullptr;
}

Result<void> MemoryGauge::check() {
  if (++checks_ % CHECKS_PER_EVICTION == 0) evict_nursery(context_);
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
  bytes_last_seen_ = static_cast<std::uint64_t>(heap.toNumber() + outside.toNumber());
  return bytes_last_seen_;
}

}  // namespace korvane::engine
