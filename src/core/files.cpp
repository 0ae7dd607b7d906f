#include "core/files.h"

#include "core/path_turn.h"
#include "core/platform/exchange.h"
#include "core/platform/lease.h"
#include "core/scope_exit.h"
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
  // Private until the commit gives it the access of the file that it replaces, so that nobody opens it meanwhile, and
  // so where the file system keeps it from taking that access.
  File file = TRY(destination.create_afresh(suffix, destination.file.has_value()));
  // A draft left unmarked, as where the file system keeps no marks, is at worst kept as the user's at the next start.
  std::ignore = mark_draft(file, DraftState::written);
  return DraftFile(std::move(file), std::move(destination), target, suffix);
}

DraftFile::DraftFile(File file, Destination destination, Path target, std::string_view suffix)
    : file_(std::move(file)), destination_(std::move(destination)), target_(std::move(target)), suffix_(suffix) {}

DraftFile::DraftFile(DraftFile&& other) noexcept
    : file_(std::move(other.file_)),
      destination_(std::move(other.destination_)),
      target_(std::move(other.target_)),
      suffix_(std::move(other.suffix_)),
      state_(std::exchange(other.state_, DraftState::done)),
      kept_(other.kept_),
      kept_opened_(std::move(other.kept_opened_)) {}

DraftFile::~DraftFile() {
  // A writer that stops in a state does with what it leaves what the next start would, as the state's rule says.
  // A draft is kept only once it is whole on the disk: one whose sync failed is of no use.
  const bool kept = kept_ && state_ == DraftState::whole;
  if (rule_of(state_).recovery == Recovery::remove && !kept) destination_.remove(suffix_);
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
  // file is now, should it have changed meanwhile.
  if (now.file) {
    file_.take_access(*now.file, now.attributes());
  } else if (destination_.file) {
    file_.take_access(*destination_.file);
  }
  return now;
}

Result<void> DraftFile::commit() {
  const Destination now = TRY(ready_to_replace());
  const Result<void> renamed = destination_.rename_into_place(suffix_, now.file.has_value());
  // A draft that cannot take its target's place, as where another file is mounted over the target, is of no use.
  if (!renamed) destination_.remove(suffix_);
  state_ = DraftState::done;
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
  const Destination now = TRY(ready_to_replace());
  const std::string draft = destination_.name + suffix_;
  const File& folder = destination_.folder;
  if (!now.file) {
    if (!unchanged(std::nullopt) || !TRY(rename_to_free_name(folder, draft, destination_.name))) return false;
    state_ = DraftState::done;
    destination_.sync_folder();
    return true;
  }
  // What another program writes through the target that it holds open would go into a file that had left the folder.
  const Lease replaced_lease = Lease::take(folder, destination_.name);
  if (replaced_lease.writers() == Writers::some) return false;
  // Read only from now on: a lease tells of others' writes only to a file that none of ours may write.
  const bool read_only = [&] {
    Result<File> reader = file_.reopen_to_read();
    if (reader) file_ = std::move(*reader);  // The writer is closed with `reader`.
    return reader.has_value();
  }();
  const Lease draft_lease = read_only ? Lease::take(folder, draft) : Lease();
  if (TRY(exchange_entries(folder, draft, destination_.name))) {
    // The draft's name now holds what stood at the target's at the moment of the exchange, which goes back unless it
    // is what was expected and no other program has opened it to write. Until then it may be the user's, which
    // nothing removes.
    TRY(enter(DraftState::exchanged));
    const Result<std::optional<std::string>> replaced = read_entry(folder, draft, LARGEST_COMPARED);
    if (!replaced || !*replaced || !unchanged(*replaced) || !unwritten(replaced_lease, folder, draft)) {
      TRY(put_back(written, draft_lease));
      if (!replaced) return std::unexpected(replaced.error());
      return false;
    }
    // As it was when it was replaced, should its access have changed since the draft took it.
    if (const std::optional<EntryAccess> access = access_at(folder, draft)) {
      file_.take_access(access->access, access->attributes);
    }
    TRY(enter(DraftState::replaced));
    destination_.remove(suffix_);
  } else {
    // Where names cannot be exchanged, the file is looked at only just before it is replaced.
    const std::optional<std::string> current = TRY(read_entry(folder, destination_.name, LARGEST_COMPARED));
    if (!current || !unchanged(current) || !unwritten(replaced_lease, folder, destination_.name)) return false;
    TRY(destination_.rename_into_place(suffix_, true));
  }
  state_ = DraftState::done;
  destination_.sync_folder();
  return true;
}

Result<void> DraftFile::enter(DraftState next) {
  const bool marked = rule_of(next).marked;
  if (marked != rule_of(state_).marked) TRY(mark_draft(file_, marked ? std::optional(next) : std::nullopt));
  state_ = next;
  return {};
}

Result<void> DraftFile::put_back(std::string_view written, const Lease& draft_lease) {
  const std::string draft = destination_.name + suffix_;
  const File& folder = destination_.folder;
  // A draft that another program opened to write while it had the target's name is that program's from then on: as
  // late as may be, once it has left that name.
  const auto opened = [&] { return draft_lease.writers() == Writers::some; };
  const auto is_ours = [&](const std::string& name) {
    const Result<std::optional<std::string>> content = read_entry(folder, name, LARGEST_COMPARED);
    return content && *content && **content == written;
  };
  // Whatever is left at the draft's name once this is over is not ours.
  const ScopeExit over([&] { state_ = DraftState::done; });
  const Result<bool> exchanged = exchange_entries(folder, draft, destination_.name);
  if (exchanged && *exchanged) {
    state_ = DraftState::exchanged_back;
    if (opened()) {
      kept_opened_ = rename_beside(folder, draft, destination_.name).value_or(draft);
      destination_.sync_folder();
      return {};
    }
    // What comes back is the draft, unless the target was written in the moment that the draft had its name.
    if (is_ours(draft)) {
      destination_.remove(suffix_);
      destination_.sync_folder();
      return {};
    }
    const std::string kept = rename_beside(folder, draft, destination_.name).value_or(draft);
    destination_.sync_folder();
    return fail("it changed while it was replaced, and again just after: that file is kept as {}", kept);
  }
  const std::string error = exchanged ? "the file system cannot exchange names" : exchanged.error();
  // The draft has the target's name, and the changed file the draft's, which it leaves only for a name that keeps it.
  if (is_ours(destination_.name) && !opened() && destination_.rename_into_place(suffix_, true)) {
    destination_.sync_folder();
    return fail(
        "it changed while it was replaced, and could not be exchanged back: {}; the changed file is back in its "
        "place",
        error);
  }
  const std::string kept = rename_beside(folder, draft, destination_.name).value_or(draft);
  destination_.sync_folder();
  return fail("it changed while it was replaced, and could not be exchanged back: {}; the changed file is kept as {}",
              error, kept);
}

}  // namespace korvane
