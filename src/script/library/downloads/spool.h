// Where a download goes as it arrives: its first bytes in memory, and a download that brings more into a file without a
// name in the system's temporary folder, so that a download holds no more memory than its first bytes and its buffers,
// takes no room from the library while it waits to be put in place, and leaves nothing behind when the end of the
// process cuts it short. What the spools hold at once is bounded, in spools and bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/platform/file.h"
#include "core/result.h"
#include "net/http.h"

namespace korvane::downloads {

/// Downloads at once across all sites, each with a socket and a file.
inline constexpr std::size_t MOST_DOWNLOADS = 256;
/// At most so many files are held by downloads at once, running or waiting to be put in place; a download starts only
/// while fewer are. A running download counts as one whether or not it has opened its file yet, and one that waits in
/// memory counts as none.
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
/// A spool keeps up to so many bytes in memory, and opens its file only for a download that brings more: most scripts
/// are smaller, and cost the file system nothing.
inline constexpr std::size_t HELD_IN_MEMORY = std::size_t{64} << 10;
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
};

/// The system's temporary folder: `TMPDIR`, unless it is unset or empty.
Path temporary_folder();

/// What the spools of the process hold, and who may take more of it. Beyond its first bytes, a download takes only
/// from what is left once the oldest running one has room for all that it may bring and every running one for its first
/// bytes, so that room comes back to those by the writes of what waits alone.
class Room {
 public:
  explicit Room(const RoomBounds& bounds) : bounds_(bounds) {}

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
  /// Whether a spool that arrived whole in memory may stay there, giving back its file.
  bool keep_in_memory(std::uint64_t size);
  void closed(std::uint64_t order, std::uint64_t size, bool in_memory);
  /// The caller holds `mutex_`; `freed_` is called once it is released.
  bool wake_waiting();

  /// Of these bytes, what is not among the first bytes of a running download.
  std::uint64_t beyond_first(std::uint64_t bytes) const { return bytes - std::min(bytes, bounds_.first); }

  const RoomBounds bounds_;
  mutable std::mutex mutex_;
  std::uint64_t last_order_ = 0;
  std::size_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t waiting_in_memory_ = 0;             ///< Of those, of the spools that `keep_in_memory` kept.
  std::map<std::uint64_t, std::uint64_t> running_;  ///< The bytes of each running download's spool, oldest first.
  std::uint64_t firsts_ = 0;                        ///< Of those, the first bytes of each.
  bool waiting_ = false;                            ///< A piece found no room since room was last freed.
  std::function<void()> short_of_room_;
  std::function<void()> freed_;
};

/// The process's, with the bounds above.
Room& room();

/// The value of a header's tag, as `header_tag` finds it, from a text that comes piece by piece.
class TagReader {
 public:
  explicit TagReader(std::string_view tag);

  void take(std::string_view piece);
  /// Empty unless the tag was closed.
  const std::string& value() const { return value_; }

 private:
  std::string opening_;
  std::string closing_;
  std::string seen_;  ///< Of the value, once the tag is open; before, enough of the end to hold a part of the tag.
  std::string value_;
  bool open_ = false;
  bool done_ = false;
};

/// An answer as it arrives. The download thread writes it; the library's thread reads it once the download is over.
class Spool {
 public:
  /// Taking its room from `room`; its file in the temporary folder, once it needs one.
  static Result<std::shared_ptr<Spool>> open(Room& room = downloads::room());
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  /// False, and nothing taken, while there is no room for the piece.
  Result<bool> take(std::string_view piece);
  /// Once all has arrived: it no longer runs, and holds its room only until it is put in place, in memory while the
  /// room keeps it there, or else in its file, which may fail to open.
  Result<void> arrived();

  /// What was written, in the pieces that `take` gets, from the start.
  Result<void> read(const std::function<Result<void>(ByteView)>& take);
  /// Once all has arrived.
  const std::string& sha1();
  std::uint64_t size() const { return size_; }
  bool blank() const { return blank_; }
  const std::string& version() const { return version_.value(); }

 private:
  explicit Spool(Room& room);

  /// Writes to memory, or to the file once what it holds would outgrow `HELD_IN_MEMORY`, or `always` to the file.
  Result<void> write(std::string_view piece, bool to_file = false);

  Room& room_;
  std::string held_;          ///< All that it took, until it has a file.
  std::optional<File> file_;  ///< Once it holds more than memory keeps.
  bool in_memory_ = false;    ///< It arrived, and the room keeps it in memory.
  std::uint64_t order_;       ///< Of its start, among all spools.
  std::uint64_t size_ = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  TagReader version_{"VERSION"};
  bool blank_ = true;
  std::string finished_;  ///< The digest, once `sha1` has taken it.
};

}  // namespace korvane::downloads
