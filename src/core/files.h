// Whole files: reading them, and replacing them so that a crash leaves the old one or the new one.
// Failures are the operating system's texts; the caller says which file it was.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/draft_exchange.h"
#include "core/platform/exchange.h"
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
  /// has the draft's name already is none of this writer's, such as what a killed writer left or the user's own file:
  /// it is kept beside the target under the first free name, such as "name(1).js" for "name.js", which `kept_found`
  /// says, and never followed. A draft that will replace a file has its mode, and its owner and group where this
  /// process may give them, and that file's access list or none, never the one that the folder's default gives a new
  /// file. It is open to no other account until it stands as it will, and is marked as being written until it is
  /// whole, as `DraftState` says.
  static Result<DraftFile> beside(const Path& target, std::string_view suffix);

  DraftFile(DraftFile&& other) noexcept;
  /// Does with what the draft's names hold what the rule of the state it stopped in says, as the next start would:
  /// removes the draft, and puts back at the target's name what an exchange had taken from there. It removes only the
  /// file that it made, or the one that it found to be the version replaced, and allocates nothing.
  ~DraftFile();

  /// Open to write, until `commit_unless_changed` takes a lease on the draft: from then on, to read only.
  File& file() { return file_; }

  /// Puts the draft on the disk, and then in the target's place, unless the target's path has come to lead elsewhere.
  Result<void> commit();
  /// From now on the draft stays where it is, should the commit fail once the draft is whole on the disk: as where the
  /// path has come to lead elsewhere, not where its sync failed, nor where the commit panicked.
  void keep() { kept_ = true; }

  /// Commits unless what has the target's name at the moment it would be replaced is not what `unchanged` expects: its
  /// content, or none when nothing has the name. Returns false when it leaves it so, and deletes the draft. A file
  /// changed any time before this rename is seen: where the file system can exchange two names, through the exchange,
  /// and elsewhere by taking the target's file to the draft's name first, from which it goes back unless it is as
  /// expected. The draft passes through the states of `DraftState`, marked as their rules say.
  ///
  /// From that exchange on, what has the draft's name is removed only once it is known to be what was expected, or
  /// the draft itself, which was `written` so. A changed file that cannot go back to the target's name is left beside
  /// it, under the first free name such as "name(1).js" for "name.js", or else under the draft's, and the failure says
  /// where. The new version ends with the access that the file it replaced had at the exchange.
  ///
  /// Where the file system gives leases, a target that another program holds open to write is not replaced, nor is it
  /// removed once another has opened it to write since, however unchanged: it stays at its name, or goes back to it,
  /// and the commit fails with `HELD_OPEN` where the file is as expected, since nobody changed it. A new version that
  /// another program holds open to write, or wrote, while it had the target's name, before it went back, is kept
  /// beside it as said above, and `kept_opened` says where; one that it only opened is removed. Where no lease can be
  /// taken, `unguarded` says why.
  Result<bool> commit_unless_changed(const std::function<bool(const std::optional<std::string>&)>& unchanged,
                                     std::string_view written);
  /// The name under which the last `commit_unless_changed` kept the draft, as another program opened it to write.
  const std::optional<std::string>& kept_opened() const { return kept_opened_; }
  /// The name under which `beside` kept what it found at the draft's name.
  const std::optional<std::string>& kept_found() const { return kept_found_; }
  /// Why the last `commit_unless_changed` could not tell whether another program held the target open to write.
  const std::optional<std::string>& unguarded() const { return unguarded_; }

  /// Why a target is left as it was when another program holds it open to write, though it is unchanged.
  static constexpr std::string_view HELD_OPEN =
      "another program holds it open to write, so it was left as it was; a later command installs it once nothing "
      "holds it";

 private:
  /// Takes no memory, as the draft is already there.
  DraftFile(File file, Destination destination, Path target, std::string draft, std::string aside) noexcept;

  /// Puts the draft on the disk with the access of the file that it is to replace, once the target's path is found to
  /// lead where it did: the destination as it is now.
  Result<Destination> ready_to_replace();
  /// The commit, whether the draft is kept or not.
  Result<void> place();

  enum class Taken : std::uint8_t {
    placed,   ///< The target's name holds the new version, and the draft's what the target's held at that moment.
    nothing,  ///< Nothing had the target's name, or another file took the draft's: nothing was replaced.
    retaken,  ///< The draft's name holds the target's file, and another file took the target's name meanwhile.
  };
  /// Gives the target's name the new version, and the draft's what the target's held at that moment: by exchanging
  /// them, or where the file system cannot, by three renames through the name set aside. Unless it is `placed`, the
  /// draft is gone.
  Result<Taken> take_target_place();

  /// Puts back at the target's name the changed file that the draft's name has held since the exchange, as `put_back`
  /// does, and says in a failure where it went when not there.
  Result<void> give_back(std::string_view written);

  /// Has the draft enter `next`, marked or not as its rule says. The debug and sanitizer builds check that the
  /// description allows the step.
  Result<void> enter(DraftState next);

  File file_;
  Destination destination_;
  Path target_;        ///< As the caller spelt it.
  std::string draft_;  ///< The draft's name in the destination's folder.
  std::string aside_;  ///< The name that the new version is set aside at where names cannot be exchanged.
  EntryId id_;         ///< The draft's file, the only one that this writer made.
  std::optional<EntryId> replaced_id_;  ///< The file that the draft's name held as `replaced`.
  std::optional<EntryAccess> access_;   ///< What the draft took from the file that it replaces.
  DraftState state_ = DraftState::written;
  bool kept_ = false;
  std::optional<std::string> kept_opened_;
  std::optional<std::string> kept_found_;
  std::optional<std::string> unguarded_;
};

/// Replaces `target` with `content`, through a draft.
Result<void> replace_file(const Path& target, std::string_view content);

}  // namespace korvane
