/*
 * Keeps one sum of the bytes that loads have set aside, under one mutex. A reservation is only a
 * number that counts towards this sum: no memory is allocated for it, and its destructor takes it
 * off again.
 */
#include "workspace/files/load_memory.h"

#include <array>
#include <mutex>

#include <fmt/core.h>

#include "core/platform/memory.h"
#include "core/saturate.h"

namespace korvane {
namespace {

std::mutex reserving;
/// What all loads hold together.
std::uint64_t reserved = 0;

}  // namespace

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    // What this one held must leave the sum before the number is overwritten, or it would stay
    // counted for good.
    release();
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryReservation::release() {
  if (bytes_ == 0) return;
  const std::scoped_lock lock(reserving);
  reserved -= std::exchange(bytes_, 0);
}

Result<MemoryReservation> reserve_load_memory(std::uint64_t needed, MemoryReservation replaced) {
  const std::scoped_lock lock(reserving);
  // The replaced share does not count against its own successor. With 10 reserved, 4 of them
  // replaced, and 12 available, up to 6 can be granted.
  const std::uint64_t others = reserved - replaced.bytes_;
  if (const std::optional<std::uint64_t> available = available_memory()) {
    const std::uint64_t free = saturating_sub(*available, others);
    if (needed > free) return fail("the file needs {} of memory and {} is free", size_text(needed), size_text(free));
  }
  reserved = others + needed;
  // Its bytes are already out of the sum, and its destructor must not subtract them again.
  replaced.bytes_ = 0;
  MemoryReservation reservation;
  reservation.bytes_ = needed;
  return reservation;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::array<std::string_view, 7> UNITS = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  auto value = static_cast<double>(bytes);
  std::size_t unit = 0;
  for (; value >= 1024 && unit + 1 < UNITS.size(); ++unit) value /= 1024;
  return fmt::format("{:.1f} {}", value, UNITS[unit]);
}

}  // namespace korvane
