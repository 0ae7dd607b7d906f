// Where a download goes as it arrives: a file without a name in the system's temporary folder, so that a download holds
// no more memory than its buffers, takes no room from the library while it waits to be put in place, and leaves nothing
// behind when the end of the process cuts it short. What the files hold at once is bounded, in descriptors and bytes
// (`Room`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/platform/file.h"
#include "core/result.h"
#include "script/library/downloads/room.h"
#include "script/library/downloads/tag_reader.h"

namespace korvane::downloads {

/// The system's temporary folder: `TMPDIR`, unless it is unset or empty.
Path temporary_folder();

/// An answer as it arrives. The download thread writes it; the library's thread reads it once the download is over.
class Spool {
 public:
  /// In the temporary folder, taking its room from `room`. None while the process has no descriptor free.
  static Result<std::shared_ptr<Spool>> open(Room& room = downloads::room());
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  /// False, and nothing taken, while there is no room for the piece.
  Result<bool> take(std::string_view piece);
  /// Before its first piece, where the answer says: it brings `most` bytes at most, and younger downloads may take what
  /// it leaves of its room.
  void expects(std::uint64_t most) { room_.expects(order_, most); }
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
