// Whole files: reading them, and replacing them so that a crash leaves the old one or the new one.
// Failures are the operating system's texts; the caller says which file it was.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/draft_exchange.h"
#include "core/platform/file.h"

namespace korvane {

class Lease;

/// Fails for a file of more than `limit` bytes, which a device such as /dev/zero would otherwise be.
Result<std::string> read_file(const Path& path, std::size_t limit = std::size_t{256} << 20);

/// `read_file` for a file that must be UTF-8.
Result<std::string> read_text_file(const Path& path);

/// Creates the folder with any missing parents.
Result<void> create_folder(const Path& folder);

/// The next version of a file, written beside it. It is deleted again unless it is committed.
class DraftFile {
 public:
  /// The draft's name is the target's with `suffix` appended. A target that is a link is written where the link leads,
  /// and the link stays; a link that another account may have planted is refused, as `writable_destination` says.
  /// Anything but a regular file is refused, such as a folder or a pipe, by a sentence that says what it is. Whatever
  /// has the draft's name, such as what a killed writer left, is removed first and never followed. A draft that will
  /// replace a file has its mode, and its owner and group where this process may give them, and that file's access list
  /// or none, never the one that the folder's default gives a new file. It is open to no other account until it stands
  /// as it will, and is marked as being written until it is whole, as `DraftState` says.
  static Result<DraftFile> beside(const Path& target, std::string_view suffix);

  DraftFile(DraftFile&& other) noexcept;
  ~DraftFile();

  /// Open to write, until `commit_unless_changed` takes a lease on the draft: from then on, to read only.
  File& file() { return file_; }

  /// Puts the draft on the disk, and then in the target's place, unless the target's path has come to lead elsewhere.
  Result<void> commit();
  /// From now on the draft stays where it is, should the commit fail once the draft is whole on the disk: as where the
  /// path has come to lead elsewhere, not where its sync failed.
  void keep() { kept_ = true; }

  /// Commits unless what has the target's name at the moment it would be replaced is not what `unchanged` expects: its
  /// content, or none when nothing has the name. Returns false when it leaves it so, and deletes the draft. A file
  /// changed any time before this rename is seen, where the file system can exchange two names. The draft passes
  /// through the states of `DraftState`, marked as their rules say.
  ///
  /// From that exchange on, what has the draft's name is removed only once it is known to be what was expected, or
  /// the draft itself, which was `written` so. A changed file that cannot go back to the target's name is left beside
  /// it, under the first free name such as "name(1).js" for "name.js", or else under the draft's, and the failure says
  /// where. The new version ends with the access that the file it replaced had at the exchange.
  ///
  /// Where the file system gives leases, a target that another program holds open to write is not replaced, nor is it
  /// removed once another has opened it to write since, however unchanged: it stays at its name, or goes back to it. A
  /// draft that another program opened to write while it had the target's name, before it went back, is kept beside it
  /// as said above, and `kept_opened` says where.
  Result<bool> commit_unless_changed(const std::function<bool(const std::optional<std::string>&)>& unchanged,
                                     std::string_view written);
  /// The name under which the last `commit_unless_changed` kept the draft, as another program opened it to write.
  const std::optional<std::string>& kept_opened() const { return kept_opened_; }

 private:
  DraftFile(File file, Destination destination, Path target, std::string_view suffix);

  /// Puts the draft on the disk with the access of the file that it is to replace, once the target's path is found to
  /// lead where it did: the destination as it is now.
  Result<Destination> ready_to_replace();

  /// Puts back at the target's name the changed file that the draft's name has held since the exchange, and removes
  /// the draft that the exchange back brings, unless it is not as it was `written` or its lease tells that another
  /// program opened it to write meanwhile.
  Result<void> put_back(std::string_view written, const Lease& draft_lease);

  /// Has the draft enter `next`, marked or not as its rule says.
  Result<void> enter(DraftState next);

  File file_;
  Destination destination_;
  Path target_;  ///< As the caller spelt it.
  std::string suffix_;
  DraftState state_ = DraftState::written;
  bool kept_ = false;
  std::optional<std::string> kept_opened_;
};

/// Replaces `target` with `content`, through a draft.
Result<void> replace_file(const Path& target, std::string_view content);

}  // namespace korvane
