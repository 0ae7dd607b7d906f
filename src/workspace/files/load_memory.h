// The memory that loads set aside while they run. All loads draw on one figure: the memory that is free now, less
// what the others have set aside.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace korvane {

/// Memory set aside for one load, until it is destroyed. Empty when made by default.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  ~MemoryReservation() { release(); }

  std::uint64_t bytes() const { return bytes_; }

 private:
  friend Result<MemoryReservation> reserve_load_memory(std::uint64_t needed, MemoryReservation replaced);

  void release();

  std::uint64_t bytes_ = 0;
};

/// Sets `needed` aside in the place of `replaced`, unless it is more than is free: the least of the system's free
/// memory and what the memory cgroups of the server let it take, less what the other loads hold. The failure is the
/// sentence for the user, and then `replaced` is given back.
Result<MemoryReservation> reserve_load_memory(std::uint64_t needed, MemoryReservation replaced = {});

/// With one decimal, in the largest binary unit that it reaches.
std::string size_text(std::uint64_t bytes);

}  // namespace korvane
