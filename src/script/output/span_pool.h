#pragma once

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <span>

#include "script/output/append_log.h"

namespace korvane {

/// Arrays of `T`, numbered as they are added; number 0 is the empty one. They never move. One thread adds, and any
/// thread may read those whose numbers it was handed.
template <typename T>
class SpanPool {
 public:
  explicit SpanPool(std::pmr::memory_resource& memory) : memory_(&memory), entries_(memory) {
    entries_.push_back({nullptr, 0});
  }

  std::span<const T> operator[](std::uint32_t id) const { return {entries_[id].data, entries_[id].size}; }

  std::uint32_t add(std::span<const T> values) {
    if (values.empty()) return 0;
    T* copy = static_cast<T*>(memory_.allocate(values.size_bytes(), alignof(T)));
    std::uninitialized_copy(values.begin(), values.end(), copy);
    entries_.push_back({copy, values.size()});
    byte_size_ += sizeof(Entry) + values.size_bytes();
    return static_cast<std::uint32_t>(entries_.size() - 1);
  }

  /// For the adding thread only.
  std::size_t byte_size() const { return byte_size_; }

 private:
  struct Entry {
    const T* data;
    std::size_t size;
  };

  std::pmr::monotonic_buffer_resource memory_;
  AppendLog<Entry> entries_;
  std::size_t byte_size_ = 0;
};

}  // namespace korvane
