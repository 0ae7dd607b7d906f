// Where a download goes as it arrives: a file without a name in the system's temporary folder, so that a download holds
// no more memory than its buffers, takes no room from the library while it waits to be put in place, and leaves nothing
// behind when the end of the process cuts it short. What the files hold at once is bounded, in descriptors and bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/platform/file.h"
#include "core/result.h"

namespace korvane::downloads {

/// At most so many files are held by downloads at once, running or waiting to be put in place; a download starts only
/// while fewer are.
inline constexpr std::size_t MOST_SPOOL_FILES = 512;
/// At most so many bytes are held by those files at once. A piece that finds no room waits in its transfer until some
/// is freed.
inline constexpr std::uint64_t SPOOL_ROOM = std::uint64_t{256} << 20;
/// The most that one download brings: the oldest running download always has so much of the room, once what waits
/// has been put in place.
inline constexpr std::uint64_t LARGEST_DOWNLOAD = std::uint64_t{16} << 20;

/// The system's temporary folder: `TMPDIR`, unless it is unset or empty.
Path temporary_folder();

/// What the spools of the process hold, and who may take more of it. Every other download leaves the oldest running
/// one room for all it may bring, so that room comes back to it by the writes of what waits alone.
class Room {
 public:
  /// Of `bytes` in `files` at most, where no download brings more than `largest`.
  Room(std::uint64_t bytes, std::uint64_t largest, std::size_t files)
      : most_bytes_(bytes), largest_(largest), most_files_(files) {}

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
  /// The caller holds `mutex_`; `freed_` is called once it is released.
  bool wake_waiting();

  const std::uint64_t most_bytes_;
  const std::uint64_t largest_;
  const std::size_t most_files_;
  mutable std::mutex mutex_;
  std::uint64_t last_order_ = 0;
  std::size_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::map<std::uint64_t, std::uint64_t> running_;  ///< The bytes of each running download's spool, oldest first.
  bool waiting_ = false;                            ///< A piece found no room since room was last freed.
  std::function<void()> short_of_room_;
  std::function<void()> freed_;
};

/// The process's, of `SPOOL_ROOM` in `MOST_SPOOL_FILES`.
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
  /// In the temporary folder, taking its room from `room`.
  static Result<std::shared_ptr<Spool>> open(Room& room = downloads::room());
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  /// False, and nothing taken, while there is no room for the piece.
  Result<bool> take(std::string_view piece);
  /// Once all has arrived: it no longer runs, and holds its room only until it is put in place.
  void arrived();

  /// What was written, in the pieces that `take` gets, from the start.
  Result<void> read(const std::function<Result<void>(ByteView)>& take);
  /// Once all has arrived.
  const std::string& sha1();
  std::uint64_t size() const { return size_; }
  bool blank() const { return blank_; }
  const std::string& version() const { return version_.value(); }

 private:
  Spool(Room& room, File file);

  Room& room_;
  File file_;
  std::uint64_t order_;  ///< Of its start, among all spools.
  std::uint64_t size_ = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  TagReader version_{"VERSION"};
  bool blank_ = true;
  std::string finished_;  ///< The digest, once `sha1` has taken it.
};

}  // namespace korvane::downloads
