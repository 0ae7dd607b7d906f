#include "script/library/downloads/room.h"

namespace korvane::downloads {

void Room::on_changes(std::function<void()> short_of_room, std::function<void()> freed) {
  const std::lock_guard lock(mutex_);
  short_of_room_ = std::move(short_of_room);
  freed_ = std::move(freed);
}

std::size_t Room::files() const {
  const std::lock_guard lock(mutex_);
  return files_;
}

std::uint64_t Room::bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

bool Room::has_a_file() const {
  const std::lock_guard lock(mutex_);
  return files_ < bounds_.files;
}

bool Room::short_of_room() const {
  const std::lock_guard lock(mutex_);
  return waiting_ || files_ >= bounds_.files;
}

std::uint64_t Room::opened() {
  const std::lock_guard lock(mutex_);
  ++files_;
  running_.emplace(++last_order_, 0);
  return last_order_;
}

bool Room::grant(std::uint64_t order, std::size_t size) {
  std::unique_lock lock(mutex_);
  const auto oldest = running_.begin();
  const auto own = running_.find(order);
  const std::uint64_t after = own->second + size;
  bool fits = bytes_ + size <= bounds_.bytes;
  if (fits && own != oldest && after > bounds_.first) {
    const std::uint64_t shared = bytes_ - firsts_ - beyond_first(oldest->second);
    const std::uint64_t reserved = bounds_.largest + bounds_.running * bounds_.first;
    fits = shared + beyond_first(after) - beyond_first(own->second) + reserved <= bounds_.bytes;
  }
  if (fits) {
    bytes_ += size;
    firsts_ += std::min(after, bounds_.first) - std::min(own->second, bounds_.first);
    own->second = after;
    return true;
  }
  const bool first = !std::exchange(waiting_, true);
  const std::function<void()> tell = first ? short_of_room_ : nullptr;
  lock.unlock();
  if (tell) tell();
  return false;
}

void Room::arrived(std::uint64_t order) {
  std::unique_lock lock(mutex_);
  const auto own = running_.find(order);
  const bool was_oldest = own == running_.begin();
  firsts_ -= std::min(own->second, bounds_.first);
  running_.erase(own);
  // Another is the oldest now, with the room that it leaves.
  if (was_oldest && wake_waiting()) {
    const std::function<void()> freed = freed_;
    lock.unlock();
    if (freed) freed();
  }
}

void Room::closed(std::uint64_t order, std::uint64_t size) {
  std::unique_lock lock(mutex_);
  if (const auto own = running_.find(order); own != running_.end()) {
    firsts_ -= std::min(own->second, bounds_.first);
    running_.erase(own);
  }
  --files_;
  bytes_ -= size;
  if (wake_waiting()) {
    const std::function<void()> freed = freed_;
    lock.unlock();
    if (freed) freed();
  }
}

bool Room::wake_waiting() { return std::exchange(waiting_, false); }

Room& room() {
  static auto* const room = new Room(RoomBounds{});
  return *room;
}

}  // namespace korvane::downloads
