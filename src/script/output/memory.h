#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "core/locked.h"

namespace korvane {

/// The memory of one pass's output, all of which goes back to the system at once. Beyond a small start it comes in huge
/// pages: with ordinary ones, page faults take a fifth of a decoder's time. Any thread may call it.
class OutputMemory final : public std::pmr::memory_resource {
 public:
  /// Has the next huge page ready when it will soon be needed. A first touch can take milliseconds, which a caller does
  /// not want to spend under a lock.
  void prepare();

 private:
  struct Pool {
    std::vector<std::shared_ptr<std::uint8_t[]>> slabs;
    std::span<std::uint8_t> unused;  ///< Of the last huge page.
    std::shared_ptr<std::uint8_t[]> next_page;
    std::map<std::size_t, std::vector<void*>> spares;  ///< What was given back, by size.
    std::size_t handed_out = 0;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  Locked<Pool> pool_;
};

}  // namespace korvane
