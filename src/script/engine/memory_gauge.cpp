#include "script/engine/memory_gauge.h"

#include <algorithm>
#include <limits>

#include "core/platform/memory.h"
#include "core/saturate.h"
#include "script/engine/engine.h"

namespace korvane::engine {
namespace {

/// A reading fails at the very end of the stack. A script that stays there would go unmeasured.
constexpr int MAX_FAILED_READINGS = 10;
constexpr std::uint64_t CHECKS_PER_CLOSE_LOOK = 10;

/// What young objects own is counted only once they leave the nursery, and one array can grow in there for ever.
void evict_nursery(JSContext* context) { const JS::AutoDisableGenerationalGC briefly(context); }

/// Only this kind of collection also drops the machine code of regular expressions, which no figure includes.
void collect_everything(JSContext* context) {
  JS::PrepareForFullGC(context);
  JS::NonIncrementalGC(context, JS::GCOptions::Shrink, JS::GCReason::API);
}

}  // namespace

MemoryBudget& MemoryBudget::of_process() {
  // A system that does not tell leaves each run to its own limit.
  static auto& budget = *new MemoryBudget([] {
    const std::uint64_t physical = physical_memory_bytes();
    return physical > 0 ? physical / 2 : std::numeric_limits<std::uint64_t>::max();
  }());  // Never destroyed: detached threads use it.
  return budget;
}

bool MemoryGauge::start() {
  // The engine's own limit stops a single built-in that allocates without end. With any margin below that limit, the
  // engine would collect there at every allocation and never reach it.
  JS_SetGCParameter(context_, JSGC_LARGE_HEAP_INCREMENTAL_LIMIT, 100);
  JS_SetGCParameter(context_, JSGC_MAX_BYTES, saturate_cast<std::uint32_t>(saturating_mul(limit_, 2)));
  figures_ = js::gc::NewMemoryInfoObject(context_);
  return figures_ != nullptr;
}

Result<void> MemoryGauge::check() {
  const bool look_closely = ++checks_ % CHECKS_PER_CLOSE_LOOK == 0;
  if (look_closely) evict_nursery(context_);
  const std::optional<std::uint64_t> counted = counted_bytes();
  if (!counted) return ++failed_readings_ < MAX_FAILED_READINGS ? Result<void>() : fail("too much recursion");
  failed_readings_ = 0;
  bytes_last_seen_ = *counted;
  const bool weigh = look_closely && process_has_grown();
  if (*counted <= collect_above_ && !weigh && hold_share(*counted)) return {};

  collect_everything(context_);
  bytes_last_seen_ = counted_bytes().value_or(*counted);
  if (bytes_last_seen_ > limit_ || !hold_share(bytes_last_seen_) || (weigh && weighed_bytes() > limit_))
    return fail("{}", OUT_OF_MEMORY);
  // A script just below the limit must still get some work done between two collections.
  collect_above_ = std::max(limit_, bytes_last_seen_ + limit_ / 16);
  return {};
}

bool MemoryGauge::hold_share(std::uint64_t bytes) {
  if (bytes > share_ && !budget_.take(bytes - share_)) return false;
  if (bytes < share_) budget_.give_back(share_ - bytes);
  share_ = bytes;
  return true;
}

std::optional<std::uint64_t> MemoryGauge::counted_bytes() {
  JS::RootedValue heap(context_);
  JS::RootedValue outside(context_);
  if (!JS_GetProperty(context_, figures_, "gcBytes", &heap) ||
      !JS_GetProperty(context_, figures_, "mallocBytes", &outside)) {
    JS_ClearPendingException(context_);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(heap.toNumber() + outside.toNumber());
}

std::uint64_t MemoryGauge::weighed_bytes() {
  JS::ServoSizes sizes;
  if (!JS::AddServoSizeOf(context_, allocation_size, nullptr, &sizes)) return 0;
  return sizes.gcHeapUsed + sizes.mallocHeap + sizes.nonHeap;
}

/// Whoever's doing it was: weighing is slow, and this keeps it rare.
bool MemoryGauge::process_has_grown() {
  const std::uint64_t resident = resident_bytes();
  least_resident_ = std::min(resident, least_resident_.value_or(resident));
  if (resident - *least_resident_ < limit_ / 4) return false;
  least_resident_ = resident;
  return true;
}

}  // namespace korvane::engine
