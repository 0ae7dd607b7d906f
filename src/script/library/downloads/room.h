// What the spools of the process hold at once, in descriptors and bytes, and who may take more of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

#include "core/mutex.h"
#include "net/http.h"

namespace korvane::downloads {

/// Downloads at once across all sites, each with a socket and a file, where the process may open files enough.
inline constexpr std::size_t MOST_DOWNLOADS = 256;
/// At most so many files are held by downloads at once, running or waiting to be put in place; a download starts only
/// while fewer are.
inline constexpr std::size_t MOST_SPOOL_FILES = 512;
/// At most so many bytes are held by those files at once. A piece that finds no room waits in its transfer until some
/// is freed.
inline constexpr std::uint64_t SPOOL_ROOM = std::uint64_t{256} << 20;
/// The most that one download brings: the oldest running download always has room for so much, once what waits has
/// been put in place.
inline constexpr std::uint64_t LARGEST_DOWNLOAD = LARGEST_BODY;
/// The first bytes of every running download always have room, so that a script of this size comes whatever others
/// hold: such a download waits for nobody's.
inline constexpr std::uint64_t FIRST_BYTES = std::uint64_t{64} << 10;

/// What the spools hold at most.
struct RoomBounds {
  std::uint64_t bytes = SPOOL_ROOM;
  std::uint64_t largest = LARGEST_DOWNLOAD;
  std::uint64_t first = FIRST_BYTES;
  std::size_t running = MOST_DOWNLOADS;
  std::size_t files = MOST_SPOOL_FILES;
};

/// The descriptors that the downloads leave to the rest of the process, of `open_files`: for the connections, those
/// that wait for their handshake among them, the library's files and the saves.
std::uint64_t descriptors_kept_from_downloads(std::uint64_t open_files);

/// What the downloads may hold where the process may open `open_files` at once: of what the rest keeps, each running
/// download takes a socket and a file, and each one that waits to be put in place a file; four in nine of those go to
/// the running ones.
RoomBounds bounds_within(std::uint64_t open_files);

/// Has `room()` take these bounds, before anything downloads; those above unless it is called.
void bound_room(const RoomBounds& bounds);

/// What the spools of the process hold, and who may take more of it. Beyond its first bytes, a download takes only
/// from what is left once the oldest running one has room for all that it may bring and every running one for its first
/// bytes, so that room comes back to those by the writes of what waits alone.
class Room {
 public:
  explicit Room(const RoomBounds& bounds) : bounds_(bounds) {}

  const RoomBounds& bounds() const { return bounds_; }

  /// `short_of_room` is called, on the thread that found no room, when a piece first has to wait; `freed`, when room
  /// may have come back for one that waits.
  void on_changes(std::function<void()> short_of_room, std::function<void()> freed);

  std::size_t files() const;
  std::uint64_t bytes() const;
  /// Whether another download may take a file.
  bool has_a_file() const;
  /// A piece waits for room, or a download for a file.
  bool short_of_room() const;

 private:
  friend class Spool;

  std::uint64_t opened();
  bool grant(std::uint64_t order, std::size_t size);
  void arrived(std::uint64_t order);
  void closed(std::uint64_t order, std::uint64_t size);
  /// `freed_` is called once `mutex_` is released.
  bool wake_waiting() KORVANE_REQUIRES(mutex_);

  /// Of these bytes, what is not among the first bytes of a running download.
  std::uint64_t beyond_first(std::uint64_t bytes) const { return bytes - std::min(bytes, bounds_.first); }

  const RoomBounds bounds_;
  mutable Mutex mutex_;
  std::uint64_t last_order_ KORVANE_GUARDED_BY(mutex_) = 0;
  std::size_t files_ KORVANE_GUARDED_BY(mutex_) = 0;
  std::uint64_t bytes_ KORVANE_GUARDED_BY(mutex_) = 0;
  /// The bytes of each running download's spool, oldest first.
  std::map<std::uint64_t, std::uint64_t> running_ KORVANE_GUARDED_BY(mutex_);
  std::uint64_t firsts_ KORVANE_GUARDED_BY(mutex_) = 0;  ///< Of those, the first bytes of each.
  bool waiting_ KORVANE_GUARDED_BY(mutex_) = false;      ///< A piece found no room since room was last freed.
  std::function<void()> short_of_room_ KORVANE_GUARDED_BY(mutex_);
  std::function<void()> freed_ KORVANE_GUARDED_BY(mutex_);
};

/// The process's, with the bounds that `bound_room` gave it.
Room& room();

}  // namespace korvane::downloads
