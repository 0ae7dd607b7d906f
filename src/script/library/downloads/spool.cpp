#include "script/library/downloads/spool.h"

#include <array>
#include <cstdlib>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"

namespace korvane::downloads {
namespace {

/// What is read of a download at a time, to put it in place.
constexpr std::size_t COPY_PIECE = std::size_t{64} << 10;
/// A version tag longer than this is none: it is no version, and it is not held.
constexpr std::size_t LONGEST_VERSION = std::size_t{64} << 10;

}  // namespace

Path temporary_folder() {
  const char* const set = std::getenv("TMPDIR");
  return set != nullptr && *set != '\0' ? Path(set) : Path("/tmp");
}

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

// Its bytes stay where they are: only a download that waits to start wants the file.
bool Room::keep_in_memory(std::uint64_t size) {
  const std::lock_guard lock(mutex_);
  if (size > bounds_.waiting_in_memory - waiting_in_memory_) return false;
  waiting_in_memory_ += size;
  --files_;
  return true;
}

void Room::closed(std::uint64_t order, std::uint64_t size, bool in_memory) {
  std::unique_lock lock(mutex_);
  if (const auto own = running_.find(order); own != running_.end()) {
    firsts_ -= std::min(own->second, bounds_.first);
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
  static auto* const room = new Room(RoomBounds{});
  return *room;
}

TagReader::TagReader(std::string_view tag) : opening_(fmt::format("<{}>", tag)), closing_(fmt::format("</{}>", tag)) {}

void TagReader::take(std::string_view piece) {
  if (done_) return;
  std::size_t from = seen_.size();
  seen_.append(piece);
  if (!open_) {
    const std::size_t begin = seen_.find(opening_, from >= opening_.size() ? from - opening_.size() + 1 : 0);
    if (begin == std::string::npos) {
      seen_.erase(0, seen_.size() - std::min(seen_.size(), opening_.size() - 1));
      return;
    }
    seen_.erase(0, begin + opening_.size());
    open_ = true;
    from = 0;
  }
  const std::size_t end = seen_.find(closing_, from >= closing_.size() ? from - closing_.size() + 1 : 0);
  if (end != std::string::npos) value_ = trim(std::string_view(seen_).substr(0, end));
  if (end != std::string::npos || seen_.size() > LONGEST_VERSION + closing_.size()) {
    done_ = true;
    seen_ = std::string();
  }
}

Result<std::shared_ptr<Spool>> Spool::open(Room& room) { return std::shared_ptr<Spool>(new Spool(room)); }

Spool::Spool(Room& room) : room_(room), order_(room.opened()) { EVP_DigestInit_ex(digest_.get(), EVP_sha1(), nullptr); }

Spool::~Spool() {
  // The file and the memory go before their room is given back, which another download may take at once.
  file_.reset();
  held_ = std::string();
  room_.closed(order_, size_, in_memory_);
}

Result<void> Spool::write(std::string_view piece, bool to_file) {
  if (!file_ && !to_file && piece.size() <= HELD_IN_MEMORY - held_.size()) {
    // Grown by doubling up to the bound, never beyond it.
    if (held_.size() + piece.size() > held_.capacity()) {
      held_.reserve(std::min(std::max(2 * held_.capacity(), held_.size() + piece.size()), HELD_IN_MEMORY));
    }
    held_.append(piece);
    return {};
  }
  if (!file_) {
    File file = TRY(File::create_unnamed(temporary_folder()));
    TRY(file.write(bytes_of(held_)));
    file_ = std::move(file);
    held_ = std::string();
  }
  return file_->write(bytes_of(piece));
}

Result<bool> Spool::take(std::string_view piece) {
  if (!room_.grant(order_, piece.size())) return false;
  // What was granted counts from here, whether or not the write succeeds; the spool gives it back as it closes.
  size_ += piece.size();
  TRY(write(piece));
  EVP_DigestUpdate(digest_.get(), piece.data(), piece.size());
  version_.take(piece);
  blank_ = blank_ && trim(piece).empty();
  return true;
}

Result<void> Spool::arrived() {
  room_.arrived(order_);
  if (file_) return {};
  if (room_.keep_in_memory(size_)) {
    in_memory_ = true;
    return {};
  }
  return write({}, true);
}

Result<void> Spool::read(const std::function<Result<void>(ByteView)>& take) {
  if (!file_) return held_.empty() ? Result<void>() : take(bytes_of(held_));
  File& file = *file_;
  TRY(file.seek(0));
  std::vector<std::uint8_t> piece(COPY_PIECE);
  for (std::uint64_t left = size_; left > 0;) {
    const std::size_t read = TRY(file.read(std::span(piece).first(std::min<std::uint64_t>(left, piece.size()))));
    if (read == 0) return fail("the download's file ended early");
    TRY(take(ByteView(piece).first(read)));
    left -= read;
  }
  return {};
}

const std::string& Spool::sha1() {
  if (!finished_.empty()) return finished_;
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> bytes{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest_.get(), bytes.data(), &length);
  finished_ = fmt::format("{:02x}", fmt::join(std::span(bytes).first(length), ""));
  return finished_;
}

}  // namespace korvane::downloads
