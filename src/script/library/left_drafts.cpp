#include "script/library/left_drafts.h"

#include "core/draft_exchange.h"
#include "core/files.h"
#include "core/list_folder.h"
#include "core/platform/exchange.h"
#include "script/library/ledger.h"

namespace korvane {
namespace {

constexpr std::string_view DRAFT_SUFFIX = ".part";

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

/// What the next start finds of the draft of `script`, which the ledger entry knows; none without a version coming,
/// which the ledger names before its draft is made.
std::optional<FoundDraft> found_of(const Path& draft, const Path& script, const LedgerEntry* entry) {
  if (entry == nullptr || !entry->incoming) return std::nullopt;
  std::error_code error;
  const bool regular = fs::symlink_status(script, error).type() == fs::file_type::regular;
  return FoundDraft{.recorded = entry->draft,
                    .mark = mark_of(draft),
                    .draft = sha1_of_file(draft),
                    .empty = holds_nothing(draft),
                    .target = regular ? sha1_of_file(script) : std::nullopt,
                    .coming = entry->incoming->sha1,
                    .replaced = entry->sha1};
}

}  // namespace

LeftDrafts recover_left_drafts(const Path& scripts_dir) {
  LeftDrafts left;
  const Ledger ledger = load_ledger(scripts_dir);
  for (const Path& path : list_folder(scripts_dir)) {
    const std::string draft = path.filename();
    if (!draft.ends_with(fmt::format(".js{}", DRAFT_SUFFIX))) continue;
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    if (error || (type != fs::file_type::regular && type != fs::file_type::symlink)) continue;
    const std::string script = draft.substr(0, draft.size() - DRAFT_SUFFIX.size());
    const Path target = scripts_dir / script;
    const auto entry = ledger.find(script);
    const std::optional<FoundDraft> found =
        type == fs::file_type::symlink ? std::nullopt
                                       : found_of(path, target, entry == ledger.end() ? nullptr : &entry->second);
    // A link is removed, not what it leads to, and a draft without a version coming was cut short.
    switch (rule_of(found ? state_found(*found) : DraftState::written).recovery) {
      case Recovery::remove:
        if (fs::remove(path, error)) ++left.removed;
        continue;
      case Recovery::leave:
        continue;
      case Recovery::put_back:
        break;
    }
    const Result<File> folder = File::open_folder(scripts_dir);
    // Over the version coming, which took the script's name from it, or where nothing has the name any more.
    const auto put_back = [&] {
      if (found->target && *found->target == found->coming) {
        fs::rename(path, target, error);
        return !error;
      }
      return folder && rename_to_free_name(*folder, draft, script).value_or(false);
    };
    if (put_back()) {
      left.put_back.push_back(script);
      continue;
    }
    // Out of the draft's name, which the next writer of the script takes over.
    const Result<std::string> kept = folder ? rename_beside(*folder, draft, script) : std::unexpected(folder.error());
    left.kept.push_back(kept.value_or(draft));
  }
  return left;
}

}  // namespace korvane
