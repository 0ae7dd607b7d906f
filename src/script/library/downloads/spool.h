// Where a download goes as it arrives: its first bytes in memory, and a download that brings more into a file without a
// name in the system's temporary folder, so that a download holds no more memory than its first bytes and its buffers,
// takes no room from the library while it waits to be put in place, and leaves nothing behind when the end of the
// process cuts it short. What the spools hold at once is bounded, in spools and bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/platform/file.h"
#include "core/result.h"
#include "script/library/downloads/room.h"
#include "script/library/downloads/tag_reader.h"

namespace korvane::downloads {

/// A spool keeps up to so many bytes in memory, and opens its file only for a download that brings more: most scripts
/// are smaller, and cost the file system nothing.
inline constexpr std::size_t HELD_IN_MEMORY = std::size_t{64} << 10;

/// The system's temporary folder: `TMPDIR`, unless it is unset or empty.
Path temporary_folder();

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
  /// Before its first piece, where the answer says: it brings `most` bytes at most, and younger downloads may take what
  /// it leaves of its room.
  void expects(std::uint64_t most) { room_.expects(order_, most); }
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
