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
/// while fewer are. A running download counts as one whether or not it has opened its file yet, and one that waits in
/// memory counts as none.
inline constexpr std::size_t MOST_SPOOL_FILES = 512;
/// The connections that downloads leave open for the next downloads of their sites, beyond those that run.
inline constexpr std::size_t KEPT_CONNECTIONS = 64;
/// At most so many bytes are held by those files at once. A piece that finds no room waits in its transfer until some
/// is freed.
inline constexpr std::uint64_t SPOOL_ROOM = std::uint64_t{256} << 20;
/// The most that one download brings: the oldest running download always has room for so much, once what waits has
/// been put in place.
inline constexpr std::uint64_t LARGEST_DOWNLOAD = LARGEST_BODY;
/// The first bytes of every running download always have room, so that a script of this size comes whatever others
/// hold: such a download waits for nobody's.
inline constexpr std::uint64_t FIRST_BYTES = std::uint64_t{64} << 10;

/// At most so many bytes of the downloads that wait to be put in place stay in memory, where they hold no file; one
/// that comes whole beyond that goes to its file.
inline constexpr std::uint64_t WAITING_IN_MEMORY = std::uint64_t{16} << 20;

/// What the spools hold at most.
struct RoomBounds {
  std::uint64_t bytes = SPOOL_ROOM;
  std::uint64_t largest = LARGEST_DOWNLOAD;
  std::uint64_t first = FIRST_BYTES;
  std::size_t running = MOST_DOWNLOADS;
  std::size_t files = MOST_SPOOL_FILES;
  std::uint64_t waiting_in_memory = WAITING_IN_MEMORY;
  /// Open at once, running or kept.
  std::size_t connections = MOST_DOWNLOADS + KEPT_CONNECTIONS;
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

/// What the spools of the process hold, and who may take more of it, in the order of their start. Beyond its first
/// bytes, a download takes only from what is left once every running one has room for its first bytes and every older
/// one for all that it may still bring, so that room comes back to those by the writes of what waits alone, and the
/// oldest downloads come whole first.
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
  /// The download brings `most` bytes at most, in place of `bounds().largest`.
  void expects(std::uint64_t order, std::uint64_t most);
  void arrived(std::uint64_t order);
  /// Whether a spool that arrived whole in memory may stay there, giving back its file.
  bool keep_in_memory(std::uint64_t size);
  void closed(std::uint64_t order, std::uint64_t size, bool in_memory);
  /// `freed_` is called once `mutex_` is released.
  bool wake_waiting() KORVANE_REQUIRES(mutex_);

  /// Of these bytes, what is not among the first bytes of a running download.
  std::uint64_t beyond_first(std::uint64_t bytes) const { return bytes - std::min(bytes, bounds_.first); }

  const RoomBounds bounds_;
  mutable Mutex mutex_;
  std::uint64_t last_order_ KORVANE_GUARDED_BY(mutex_) = 0;
  std::size_t files_ KORVANE_GUARDED_BY(mutex_) = 0;
  std::uint64_t bytes_ KORVANE_GUARDED_BY(mutex_) = 0;
  /// Of those, of the spools that `keep_in_memory` kept.
  std::uint64_t waiting_in_memory_ KORVANE_GUARDED_BY(mutex_) = 0;
  /// Of a running download's spool.
  struct Running {
    std::uint64_t bytes = 0;
    std::uint64_t most = 0;  ///< That it may bring.
  };
  /// What the download may still bring beyond its first bytes.
  std::uint64_t still_to_come(const Running& running) const {
    return beyond_first(running.most) - std::min(beyond_first(running.most), beyond_first(running.bytes));
  }

  std::map<std::uint64_t, Running> running_ KORVANE_GUARDED_BY(mutex_);  ///< Oldest first.
  std::uint64_t firsts_ KORVANE_GUARDED_BY(mutex_) = 0;                  ///< Of their bytes, the first bytes of each.
  bool waiting_ KORVANE_GUARDED_BY(mutex_) = false;  ///< A piece found no room since room was last freed.
  std::function<void()> short_of_room_ KORVANE_GUARDED_BY(mutex_);
  std::function<void()> freed_ KORVANE_GUARDED_BY(mutex_);
};

/// The process's, with the bounds that `bound_room` gave it.
Room& room();

}  // namespace korvane::downloads
