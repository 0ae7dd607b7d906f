/*
 * Hands out memory from slabs that the pool owns until it goes, and reuses returned pieces of the
 * same size. `prepare` is meant to run ahead of allocations, so that `do_allocate` finds a touched
 * page waiting; otherwise it gets one itself under the lock.
 */
#include "script/output/memory.h"

#include "core/platform/huge_pages.h"

namespace korvane {
namespace {

/// A decoder with less output than this does not hold a whole huge page.
constexpr std::size_t SMALL_START = 256 << 10;

constexpr std::size_t RUNNING_LOW = 128 << 10;
constexpr std::size_t ALIGNMENT = alignof(std::max_align_t);

}  // namespace

void OutputMemory::prepare() {
  if (const auto pool = pool_.lock();
      pool->handed_out <= SMALL_START || pool->unused.size() > RUNNING_LOW || pool->next_page) {
    return;
  }
  // The lock was released with the `if` above, so other threads can allocate during the slow first
  // touch.
  const auto page = allocate_huge_page();
  page[0] = 0;
  pool_.lock()->next_page = page;
}

void* OutputMemory::do_allocate(std::size_t bytes, std::size_t /*alignment*/) {
  const auto pool = pool_.lock();
  // Looked up by the size as requested, before rounding, because `do_deallocate` files it under
  // that size.
  if (const auto spares = pool->spares.find(bytes); spares != pool->spares.end() && !spares->second.empty()) {
    void* const memory = spares->second.back();
    spares->second.pop_back();
    return memory;
  }
  // With an alignment of 16, a request for 20 bytes takes 32.
  bytes = (bytes + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
  pool->handed_out += bytes;
  if (pool->handed_out <= SMALL_START || bytes > HUGE_PAGE_BYTES) {
    void* const memory = pool->slabs.emplace_back(new std::uint8_t[bytes]).get();
    prefer_huge_pages(memory, bytes);
    return memory;
  }
  if (bytes > pool->unused.size()) {
    pool->slabs.push_back(pool->next_page ? std::exchange(pool->next_page, nullptr) : allocate_huge_page());
    pool->unused = {pool->slabs.back().get(), HUGE_PAGE_BYTES};
  }
  // Returns the front of the old span while `unused` moves on behind it.
  return std::exchange(pool->unused, pool->unused.subspan(bytes)).data();
}

void OutputMemory::do_deallocate(void* memory, std::size_t bytes, std::size_t /*alignment*/) {
  pool_.lock()->spares[bytes].push_back(memory);
}

}  // namespace korvane
