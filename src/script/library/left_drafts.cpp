#include "script/library/left_drafts.h"

#include <set>

#include <unistd.h>

#include "core/draft_exchange.h"
#include "core/files.h"
#include "core/list_folder.h"
#include "core/platform/exchange.h"
#include "core/platform/lease.h"
#include "script/library/ledger.h"

namespace korvane {
namespace {

/// The digest of the regular file, if it can be read.
std::optional<std::string> sha1_of_file(const Path& path) {
  const Result<std::string> text = read_file(path);
  if (!text) return std::nullopt;
  return sha1_of(*text);
}

/// Whether the regular file is empty.
bool holds_nothing(const Path& path) {
  std::error_code error;
  return fs::file_size(path, error) == 0 && !error;
}

fs::file_type type_of(const Path& path) {
  std::error_code error;
  const fs::file_type type = fs::symlink_status(path, error).type();
  return error ? fs::file_type::none : type;
}

/// What the next start finds of the draft of `script`, which the ledger entry knows; none without a version coming,
/// which the ledger names before its draft is made.
std::optional<FoundDraft> found_of(const Path& draft, const Path& script, const LedgerEntry* entry) {
  if (entry == nullptr || !entry->incoming) return std::nullopt;
  const bool regular = type_of(script) == fs::file_type::regular;
  return FoundDraft{.recorded = entry->draft,
                    .mark = mark_of(draft),
                    .draft = sha1_of_file(draft),
                    .empty = holds_nothing(draft),
                    .target = regular ? sha1_of_file(script) : std::nullopt,
                    .coming = entry->incoming->sha1,
                    .replaced = entry->sha1};
}

/// What a killed writer left beside the file `target` of `folder`, whose path is `at`: the library's script `script`,
/// or the file that it leads to.
class LeftBeside {
 public:
  LeftBeside(const File& folder, const Path& at, std::string target, std::string script, const LedgerEntry* entry,
             LeftDrafts& left)
      : folder_(folder), at_(at), target_(std::move(target)), script_(std::move(script)), entry_(entry), left_(left) {}

  void run() {
    recover_set_aside();
    recover_draft();
  }

 private:
  bool is_new_version(const std::string& content) const {
    return entry_ != nullptr && entry_->incoming && sha1_of(content) == entry_->incoming->sha1;
  }

  /// Removes `name`, unless another program holds it open to write, which makes it that program's; false then.
  bool remove(const std::string& name) {
    const Lease lease = Lease::take(folder_, name);
    if (lease.writers() == Writers::some) return false;
    if (unlinkat(folder_.descriptor(), name.c_str(), 0) == 0) ++left_.removed;
    return true;
  }

  /// The new version that stood aside where names cannot be exchanged is ours, and goes.
  void recover_set_aside() {
    const std::string aside = aside_name_of(target_);
    const fs::file_type type = type_of(at_ / aside);
    if (type == fs::file_type::symlink) {
      remove(aside);
    } else if (type == fs::file_type::regular) {
      const Result<std::string> content = read_file(at_ / aside);
      if (content && is_new_version(*content)) remove(aside);
    }
  }

  void recover_draft() {
    const std::string draft = draft_name_of(target_);
    const fs::file_type type = type_of(at_ / draft);
    // A link is removed, not what it leads to.
    if (type == fs::file_type::symlink) {
      remove(draft);
      return;
    }
    if (type != fs::file_type::regular) return;
    const std::optional<FoundDraft> found = found_of(at_ / draft, at_ / target_, entry_);
    // A draft without a version coming was cut short.
    switch (rule_of(found ? state_found(*found) : DraftState::written).recovery) {
      case Recovery::remove:
        // One that another program holds open to write is that program's, and goes back as below.
        if (remove(draft)) return;
        break;
      case Recovery::leave:
        return;
      case Recovery::put_back:
        break;
    }
    const PutBack done =
        put_back(folder_, draft, target_, [&](const std::string& content) { return is_new_version(content); });
    if (done.where == PutBack::Where::back) {
      left_.put_back.push_back(script_);
    } else {
      left_.kept.push_back(done.name);
    }
    if (done.new_version_kept) left_.kept.push_back(*done.new_version_kept);
  }

  const File& folder_;
  const Path& at_;
  std::string target_;
  std::string script_;
  const LedgerEntry* entry_;
  LeftDrafts& left_;
};

}  // namespace

LeftDrafts recover_left_drafts(const Path& scripts_dir) {
  LeftDrafts left;
  const Ledger ledger = load_ledger(scripts_dir);
  const auto entry_of = [&](const std::string& script) {
    const auto entry = ledger.find(script);
    return entry == ledger.end() ? nullptr : &entry->second;
  };
  const Result<File> folder = File::open_folder(scripts_dir);
  if (!folder) return left;
  const std::vector<Path> names = list_folder(scripts_dir);
  std::set<std::string> targets;
  for (const Path& path : names) {
    const std::optional<std::string> target = target_of_draft(path.filename().native());
    if (target && target->ends_with(".js")) targets.insert(*target);
  }
  for (const std::string& target : targets)
    LeftBeside(*folder, scripts_dir, target, target, entry_of(target), left).run();

  // A script that is a link was written where it leads, and its drafts are there, beside the file that it leads to.
  const std::optional<EntryId> library = id_of(*folder);
  for (const Path& path : names) {
    const std::string script = path.filename();
    const LedgerEntry* entry = entry_of(script);
    if (!script.ends_with(".js") || type_of(path) != fs::file_type::symlink || entry == nullptr || !entry->incoming) {
      continue;
    }
    Result<Destination> destination = writable_destination(path);
    if (!destination || id_of(destination->folder) == library) continue;
    const Path at = destination->path.parent_path();
    LeftBeside(destination->folder, at, destination->name, script, entry, left).run();
  }
  return left;
}

}  // namespace korvane
