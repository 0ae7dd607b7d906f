#include "script/library/downloads/room.h"

#include <optional>

namespace korvane::downloads {
namespace {

/// The descriptors that an idle server holds, with some for the sessions, the library and the saves.
constexpr std::uint64_t KEPT_DESCRIPTORS = 48;

std::optional<RoomBounds>& given_bounds() {
  static std::optional<RoomBounds> bounds;
  return bounds;
}

}  // namespace

std::uint64_t descriptors_kept_from_downloads(std::uint64_t open_files) { return KEPT_DESCRIPTORS + open_files / 8; }

RoomBounds bounds_within(std::uint64_t open_files) {
  const std::uint64_t kept = descriptors_kept_from_downloads(open_files);
  const std::uint64_t left = open_files > kept ? open_files - kept : 0;
  RoomBounds bounds;
  bounds.running = std::clamp<std::uint64_t>(left * 4 / 9, 1, MOST_DOWNLOADS);
  bounds.files =
      std::clamp<std::uint64_t>(left - std::min<std::uint64_t>(left, bounds.running), bounds.running, MOST_SPOOL_FILES);
  // Connections are kept beyond those that run only with what the files leave.
  const std::uint64_t spare = left - std::min<std::uint64_t>(left, bounds.running + bounds.files);
  bounds.connections = bounds.running + std::min<std::uint64_t>(spare, KEPT_CONNECTIONS);
  return bounds;
}

void bound_room(const RoomBounds& bounds) { given_bounds() = bounds; }

void Room::on_changes(std::function<void()> short_of_room, std::function<void()> freed) {
  const MutexLock lock(mutex_);
  short_of_room_ = std::move(short_of_room);
  freed_ = std::move(freed);
}

std::size_t Room::files() const {
  const MutexLock lock(mutex_);
  return files_;
}

std::uint64_t Room::bytes() const {
  const MutexLock lock(mutex_);
  return bytes_;
}

bool Room::has_a_file() const {
  const MutexLock lock(mutex_);
  return files_ < bounds_.files;
}

bool Room::short_of_room() const {
  const MutexLock lock(mutex_);
  return waiting_ || files_ >= bounds_.files;
}

std::uint64_t Room::opened() {
  const MutexLock lock(mutex_);
  ++files_;
  running_.emplace(++last_order_, Running{.most = bounds_.largest});
  return last_order_;
}

bool Room::grant(std::uint64_t order, std::size_t size) {
  MutexLock lock(mutex_);
  const auto oldest = running_.begin();
  const auto own = running_.find(order);
  const std::uint64_t after = own->second.bytes + size;
  const std::uint64_t firsts_after =
      firsts_ + std::min(after, bounds_.first) - std::min(own->second.bytes, bounds_.first);
  // All that is held beyond the first bytes of each running download, what waits to be put in place among it.
  const std::uint64_t shared_after = bytes_ + size - firsts_after;
  std::uint64_t older_still_to_come = 0;
  for (auto older = oldest; older != own; ++older) older_still_to_come += still_to_come(older->second);
  const std::uint64_t firsts_reserved = bounds_.running * bounds_.first;

  const bool within_all = bytes_ + size <= bounds_.bytes;
  const bool is_oldest = own == oldest;
  const bool within_its_first_bytes = after <= bounds_.first;
  const bool leaves_what_the_older_still_bring = shared_after + older_still_to_come + firsts_reserved <= bounds_.bytes;
  const bool fits = within_all && (is_oldest || within_its_first_bytes || leaves_what_the_older_still_bring);

  if (fits) {
    bytes_ += size;
    firsts_ = firsts_after;
    own->second.bytes = after;
    return true;
  }
  const bool first = !std::exchange(waiting_, true);
  const std::function<void()> tell = first ? short_of_room_ : nullptr;
  lock.unlock();
  if (tell) tell();
  return false;
}

void Room::expects(std::uint64_t order, std::uint64_t most) {
  MutexLock lock(mutex_);
  const auto own = running_.find(order);
  if (own == running_.end()) return;
  own->second.most = std::min(own->second.most, most);
  // The younger may take what it no longer needs.
  if (wake_waiting()) {
    const std::function<void()> freed = freed_;
    lock.unlock();
    if (freed) freed();
  }
}

void Room::arrived(std::uint64_t order) {
  MutexLock lock(mutex_);
  const auto own = running_.find(order);
  firsts_ -= std::min(own->second.bytes, bounds_.first);
  running_.erase(own);
  // The younger may take what it would still have brought, and another may be the oldest now.
  if (wake_waiting()) {
    const std::function<void()> freed = freed_;
    lock.unlock();
    if (freed) freed();
  }
}

// Its bytes stay where they are: only a download that waits to start wants the file.
bool Room::keep_in_memory(std::uint64_t size) {
  const MutexLock lock(mutex_);
  if (size > bounds_.waiting_in_memory - waiting_in_memory_) return false;
  waiting_in_memory_ += size;
  --files_;
  return true;
}

void Room::closed(std::uint64_t order, std::uint64_t size, bool in_memory) {
  MutexLock lock(mutex_);
  if (const auto own = running_.find(order); own != running_.end()) {
    firsts_ -= std::min(own->second.bytes, bounds_.first);
    running_.erase(own);
  }
  if (in_memory) {
    waiting_in_memory_ -= size;
  } else {
    --files_;
  }
  bytes_ -= size;
  if (wake_waiting()) {
    const std::function<void()> freed = freed_;
    lock.unlock();
    if (freed) freed();
  }
}

bool Room::wake_waiting() { return std::exchange(waiting_, false); }

Room& room() {
  static auto* const room = new Room(given_bounds().value_or(RoomBounds{}));
  return *room;
}

}  // namespace korvane::downloads
