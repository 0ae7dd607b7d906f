#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <memory_resource>
#include <utility>

namespace korvane {

/// A list that only grows and whose entries never move. One thread appends; any thread reads, without a lock, the
/// entries below a `size()` that it has seen.
template <typename T>
class AppendLog {
 public:
  /// The log never gives anything back to `memory`.
  explicit AppendLog(std::pmr::memory_resource& memory) : allocator_(&memory) {}

  std::size_t size() const { return size_.load(std::memory_order_acquire); }

  const T& operator[](std::size_t index) const {
    const auto [segment, offset] = locate(index);
    return segments_[segment][offset];
  }

  void push_back(const T& entry) {
    const std::size_t index = size_.load(std::memory_order_relaxed);
    const auto [segment, offset] = locate(index);
    if (offset == 0) segments_[segment] = allocator_.allocate(FIRST_SEGMENT << segment);
    segments_[segment][offset] = entry;
    size_.store(index + 1, std::memory_order_release);
  }

  /// The number of entries at the front, out of the first `count`, for which `holds`. It holds for no later one.
  std::size_t partition_point(std::size_t count, auto holds) const {
    std::size_t low = 0;
    while (low < count) {
      const std::size_t middle = low + (count - low) / 2;
      if (holds((*this)[middle])) {
        low = middle + 1;
      } else {
        count = middle;
      }
    }
    return low;
  }

 private:
  /// Each further segment is twice as long as the one before.
  static constexpr std::size_t FIRST_SEGMENT = 16;

  static std::pair<std::size_t, std::size_t> locate(std::size_t index) {
    const std::size_t shifted = index + FIRST_SEGMENT;
    return {std::bit_width(shifted) - std::bit_width(FIRST_SEGMENT), shifted - std::bit_floor(shifted)};
  }

  std::pmr::polymorphic_allocator<T> allocator_;
  std::array<T*, 32> segments_{};
  std::atomic<std::size_t> size_ = 0;
};

}  // namespace korvane
