#include "core/files.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/panic.h"
#include "core/path_turn.h"
#include "core/platform/exchange.h"
#include "core/platform/lease.h"
#include "core/platform/process.h"
#include "core/text.h"

namespace korvane {
namespace {

/// The most of a file that is compared with what it is expected to hold.
constexpr std::size_t LARGEST_COMPARED = std::size_t{256} << 20;

/// Whether the file that `name` of `folder` holds may be removed, as no other program has opened it to write since its
/// lease was taken; where no lease could be, as before leases. An opening that had found the file by its former name
/// before an exchange, and reaches it only once this has looked, is the one that nothing can tell.
bool unwritten(const Lease& lease, const File& folder, const std::string& name) {
  switch (lease.writers()) {
    case Writers::none:
      return lease.is_at(folder, name);
    case Writers::some:
      return false;
    case Writers::unknown:
      return true;
  }
  return false;
}

}  // namespace

Result<std::string> read_file(const Path& path, std::size_t limit) {
  File file = TRY(File::open(path, File::Mode::read));
  std::string content;
  std::array<std::uint8_t, 65536> block;
  while (const std::size_t count = TRY(file.read(block))) {
    if (count > limit - content.size()) return fail("the file is larger than {} bytes", limit);
    content += text_of({block.data(), count});
  }
  return content;
}

Result<std::string> read_text_file(const Path& path) {
  std::string text = TRY(read_file(path));
  if (!is_utf8(text)) return fail("the file is not valid UTF-8");
  return text;
}

Result<void> create_folder(const Path& folder) {
  if (folder.native().contains('\0')) return fail("the path holds a NUL character");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return {};
}

Result<DraftFile> DraftFile::beside(const Path& target, std::string_view suffix) {
  Destination destination = TRY(writable_destination(target));
  // Every name that the writer keeps is made before the draft is, so that nothing can fail between the draft's making
  // and its writer, which removes it.
  std::string draft = destination.name + std::string(suffix);
  std::string aside = aside_of_draft(draft);
  Path spelt = target;
  // Private until the commit gives it the access of the file that it replaces, so that nobody opens it meanwhile, and
  // so where the file system keeps it from taking that access.
  std::optional<File> file = TRY(destination.create_new(draft, destination.file.has_value()));
  std::optional<std::string> kept_found;
  if (!file) {
    // None of this writer's: the user's own, or what a writer left, which the start had not found. A link there is
    // removed, not what it leads to, as the start removes one.
    struct stat found;
    const int at = destination.folder.descriptor();
    if (fstatat(at, draft.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(found.st_mode)) {
      if (unlinkat(at, draft.c_str(), 0) != 0) return std::unexpected(last_os_error());
    } else {
      kept_found = TRY(rename_beside(destination.folder, draft, destination.name));
    }
    file = TRY(destination.create_new(draft, destination.file.has_value()));
    if (!file) return fail("another file took the draft's name {} as it was made", draft);
  }
  DraftFile made(*std::move(file), std::move(destination), std::move(spelt), std::move(draft), std::move(aside));
  made.kept_found_ = std::move(kept_found);
  // A draft left unmarked, as where the file system keeps no marks, is at worst kept as the user's at the next start.
  std::ignore = mark_draft(made.file_, DraftState::written);
  return made;
}

DraftFile::DraftFile(File file, Destination destination, Path target, std::string draft, std::string aside) noexcept
    : file_(std::move(file)),
      destination_(std::move(destination)),
      target_(std::move(target)),
      draft_(std::move(draft)),
      aside_(std::move(aside)),
      id_(id_of(file_).value_or(EntryId{})) {}

DraftFile::DraftFile(DraftFile&& other) noexcept
    : file_(std::move(other.file_)),
      destination_(std::move(other.destination_)),
      target_(std::move(other.target_)),
      draft_(std::move(other.draft_)),
      aside_(std::move(other.aside_)),
      id_(other.id_),
      replaced_id_(other.replaced_id_),
      access_(std::move(other.access_)),
      state_(std::exchange(other.state_, DraftState::done)),
      kept_(other.kept_),
      kept_opened_(std::move(other.kept_opened_)),
      kept_found_(std::move(other.kept_found_)),
      unguarded_(std::move(other.unguarded_)) {}

DraftFile::~DraftFile() {
  // A writer that stops in a state does with what it leaves what the next start would, as the state's rule says, by
  // names built beforehand. A draft is kept only once it is whole on the disk: one whose sync failed is of no use.
  const File& folder = destination_.folder;
  const int at = folder.descriptor();
  const char* draft = draft_.c_str();
  const char* name = destination_.name.c_str();
  // The new version at the draft's name is removed while nothing holds it open to write.
  const auto remove_new_version = [&] {
    const Lease lease = Lease::take(folder, draft_);
    if (lease.writers() != Writers::some) remove_if_same(folder, draft, id_);
  };
  switch (state_) {
    case DraftState::written:
      remove_if_same(folder, draft, id_);
      break;
    case DraftState::whole:
      if (!kept_) remove_if_same(folder, draft, id_);
      break;
    case DraftState::set_aside:
      remove_if_same(folder, aside_.c_str(), id_);
      // What the target's name held goes back while nothing has that name; else the next start keeps it beside.
      if (id_at(folder, draft) && renameat2(at, draft, at, name, RENAME_NOREPLACE) != 0 && errno == EINVAL &&
          !id_at(folder, name)) {
        std::ignore = renameat(at, draft, at, name);
      }
      break;
    case DraftState::exchanged:
      if (id_at(folder, name) == id_) {
        if (renameat2(at, draft, at, name, RENAME_EXCHANGE) == 0) {
          remove_new_version();
        } else if (errno == EINVAL) {
          // Where names cannot be exchanged, over the new version while nothing holds it open to write.
          const Lease lease = Lease::take(folder, destination_.name);
          if (lease.writers() != Writers::some) std::ignore = renameat(at, draft, at, name);
        }
      } else if (id_at(folder, draft) == id_) {
        remove_new_version();  // Exchanged back already.
      }
      break;
    case DraftState::replaced:
      if (replaced_id_) remove_if_same(folder, draft, *replaced_id_);
      break;
    case DraftState::exchanged_back:
      remove_new_version();
      break;
    case DraftState::done:
      break;
  }
}

Result<Destination> DraftFile::ready_to_replace() {
  TRY(file_.sync());
  // Also for a draft that stays where it is, should the path lead elsewhere now.
  TRY(enter(DraftState::whole));
  // The path is followed again, so that what has taken the target's name since the draft began, or that of a folder or
  // a link on the way, is not replaced: neither a pipe or a device, nor a link, which would lead elsewhere.
  Destination now = TRY(writable_destination(target_));
  if (!now.is_at(destination_)) {
    return fail("the path was changed while the file was written, and now leads to {}", now.path.string());
  }
  // Only once the content is written, since an account's write clears the set-user-ID and set-group-ID bits; and as the
  // file is now, should it have changed meanwhile. The draft's mark, which a script may carry as a copy of a draft
  // would, is never taken.
  if (now.file) {
    access_ = EntryAccess{.access = *now.file, .attributes = now.attributes()};
  } else if (destination_.file) {
    access_ = EntryAccess{.access = *destination_.file, .attributes = {}};
  }
  if (access_) {
    std::erase_if(access_->attributes, [](const FileAttribute& attribute) { return attribute.name == DRAFT_MARK; });
    file_.take_access(access_->access, access_->attributes);
  }
  return now;
}

Result<void> DraftFile::commit() {
  // Kept only where the commit returns its failure: one that panics says nothing of where the draft is.
  const bool keeping = std::exchange(kept_, false);
  Result<void> committed = place();
  kept_ = keeping;
  return committed;
}

Result<void> DraftFile::place() {
  const Destination now = TRY(ready_to_replace());
  const Result<void> renamed = destination_.rename_into_place(draft_, now.file.has_value());
  // A draft that cannot take its target's place, as where another file is mounted over the target, is of no use.
  if (!renamed) remove_if_same(destination_.folder, draft_.c_str(), id_);
  TRY(enter(DraftState::done));
  TRY(renamed);
  // The new name lasts once its folder is on the disk. Not every file system can sync one, and the file is in place.
  destination_.sync_folder();
  return {};
}

Result<void> replace_file(const Path& target, std::string_view content) {
  const PathTurn turn(target);
  DraftFile draft = TRY(DraftFile::beside(target, ".tmp"));
  TRY(draft.file().write(bytes_of(content)));
  return draft.commit();
}

Result<bool> DraftFile::commit_unless_changed(const std::function<bool(const std::optional<std::string>&)>& unchanged,
                                              std::string_view written) {
  kept_opened_.reset();
  unguarded_.reset();
  const Destination now = TRY(ready_to_replace());
  const File& folder = destination_.folder;
  if (!now.file) {
    if (!unchanged(std::nullopt) || !TRY(rename_to_free_name(folder, draft_, destination_.name))) return false;
    TRY(enter(DraftState::done));
    destination_.sync_folder();
    return true;
  }
  // What another program writes through the target that it holds open would go into a file that had left the folder.
  const Lease replaced_lease = Lease::take(folder, destination_.name);
  unguarded_ = unguarded_reason(replaced_lease);
  if (replaced_lease.writers() == Writers::some) return fail("{}", HELD_OPEN);
  // Read only from now on: a lease tells of others' writes only to a file that none of ours may write.
  if (Result<File> reader = file_.reopen_to_read()) file_ = std::move(*reader);  // The writer is closed with `reader`.
  switch (TRY(take_target_place())) {
    case Taken::placed:
      break;
    case Taken::nothing:
      return false;
    case Taken::retaken: {
      // The file taken from the target's name goes, as the version replaced, or stays beside the one that took it.
      const Result<std::optional<std::string>> taken = read_entry(folder, draft_, LARGEST_COMPARED);
      const std::optional<EntryId> taken_id = id_at(folder, draft_.c_str());
      if (taken && *taken && unchanged(*taken) && unwritten(replaced_lease, folder, draft_) && taken_id) {
        remove_if_same(folder, draft_.c_str(), *taken_id);
        return false;
      }
      const Result<std::string> kept = rename_beside(folder, draft_, destination_.name);
      return fail("another file took its name while it was replaced, and the file that it held is kept as {}",
                  kept.value_or(draft_));
    }
  }
  // The draft's name now holds what stood at the target's at that moment, which goes back unless it is what was
  // expected and no other program has opened it to write. Until then it may be the user's, which nothing removes.
  const Result<std::optional<std::string>> replaced = read_entry(folder, draft_, LARGEST_COMPARED);
  const bool as_expected = replaced && *replaced && unchanged(*replaced);
  if (!as_expected || !unwritten(replaced_lease, folder, draft_)) {
    TRY(give_back(written));
    if (!replaced) return std::unexpected(replaced.error());
    // Nobody changed it: another program opened it to write, and may yet.
    if (as_expected) return fail("{}", HELD_OPEN);
    return false;
  }
  // As it was when it was replaced, should its access have changed since the draft took it.
  std::optional<EntryAccess> access = access_at(folder, draft_);
  if (access) {
    std::erase_if(access->attributes, [](const FileAttribute& attribute) { return attribute.name == DRAFT_MARK; });
    if (access != access_) file_.take_access(access->access, access->attributes);
  }
  replaced_id_ = id_at(folder, draft_.c_str());
  TRY(enter(DraftState::replaced));
  if (replaced_id_) remove_if_same(folder, draft_.c_str(), *replaced_id_);
  TRY(enter(DraftState::done));
  destination_.sync_folder();
  return true;
}

Result<DraftFile::Taken> DraftFile::take_target_place() {
  const File& folder = destination_.folder;
  const std::string& name = destination_.name;
  if (TRY(exchange_entries(folder, draft_, name))) {
    TRY(enter(DraftState::exchanged));
    return Taken::placed;
  }
  // Where names cannot be exchanged: the new version leaves the draft's name, which then takes the target's file as it
  // is at that very moment, and the new version takes the target's name, unless another file took it in the moment
  // that it had none. The target's name holds nothing for as long as two renames take.
  if (TRY(move_entry(folder, draft_, aside_)) != Moved::moved) {
    return fail("the name {} is taken by another file, which stays", aside_);
  }
  TRY(enter(DraftState::set_aside));
  const Moved taken = TRY(move_entry(folder, name, draft_));
  if (taken == Moved::moved && TRY(move_entry(folder, aside_, name)) == Moved::moved) {
    TRY(enter(DraftState::exchanged));
    return Taken::placed;
  }
  // Nothing had the target's name any more, or another file took the draft's, or the target's in the moment that it
  // had none: nothing is replaced, and what the draft's name took from the target's, if anything, is the caller's.
  remove_if_same(folder, aside_.c_str(), id_);
  TRY(enter(DraftState::done));
  return taken == Moved::moved ? Taken::retaken : Taken::nothing;
}

Result<void> DraftFile::enter(DraftState next) {
#ifdef KORVANE_CHECKS
  if (!may_follow(state_, next)) {
    panic(fmt::format("a draft may not go from {} to {}", json::word_of(state_), json::word_of(next)));
  }
#endif
  const bool marked = rule_of(next).marked;
  if (marked != rule_of(state_).marked) TRY(mark_draft(file_, marked ? std::optional(next) : std::nullopt));
  state_ = next;
  return {};
}

Result<void> DraftFile::give_back(std::string_view written) {
  const File& folder = destination_.folder;
  const PutBack done =
      put_back(folder, draft_, destination_.name, [&](const std::string& content) { return content == written; });
  if (done.exchanged_back) TRY(enter(DraftState::exchanged_back));
  TRY(enter(DraftState::done));
  destination_.sync_folder();
  if (done.new_version_kept) {
    if (done.new_version_changed) {
      return fail("it changed while it was replaced, and again just after: that file is kept as {}",
                  *done.new_version_kept);
    }
    kept_opened_ = done.new_version_kept;
    return {};
  }
  if (done.where == PutBack::Where::back) {
    if (!done.not_exchanged) return {};
    return fail(
        "it changed while it was replaced, and could not be exchanged back: {}; the changed file is back in its "
        "place",
        *done.not_exchanged);
  }
  if (done.not_exchanged) {
    return fail("it changed while it was replaced, and could not be exchanged back: {}; the changed file is kept as {}",
                *done.not_exchanged, done.name);
  }
  return fail(
      "it changed while it was replaced, and another file took its name just after: the changed file is kept "
      "as {}",
      done.name);
}

}  // namespace korvane
