// An amount that many share, such as the memory that some kind of work may hold in all.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace korvane {

/// Taken and given back in parts, by any thread.
class Budget {
 public:
  explicit Budget(std::uint64_t limit) : limit_(limit) {}

  /// Takes `amount` more, or nothing when that would pass the limit.
  [[nodiscard]] bool take(std::uint64_t amount) {
    std::uint64_t taken = taken_.load();
    do {
      if (amount > limit_ - std::min(taken, limit_)) return false;
    } while (!taken_.compare_exchange_weak(taken, taken + amount));
    return true;
  }

  void give_back(std::uint64_t amount) { taken_ -= amount; }

  std::uint64_t limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> taken_ = 0;
};

}  // namespace korvane
