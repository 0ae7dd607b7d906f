#include "script/library/left_drafts.h"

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

/// What to do with a script's draft that a killed writer left.
enum class Fate { remove, put_back, keep };

Fate fate_of(const Path& draft, const Path& script, const LedgerEntry* entry) {
  // No exchange was under way, so the draft was cut short.
  if (entry == nullptr || !entry->incoming) return Fate::remove;
  const std::optional<std::string> drafted = sha1_of_file(draft);
  if (drafted && (*drafted == entry->sha1 || *drafted == entry->incoming->sha1)) return Fate::remove;
  std::error_code error;
  const fs::file_type type = fs::symlink_status(script, error).type();
  if (type == fs::file_type::not_found) return Fate::remove;
  const std::optional<std::string> replaced =
      type == fs::file_type::regular ? sha1_of_file(script) : std::optional<std::string>();
  // The draft was exchanged for the script, whose file it holds.
  if (replaced == entry->incoming->sha1) return Fate::put_back;
  // Cut short before it took the place of the version installed.
  if (replaced == entry->sha1) return Fate::remove;
  return Fate::keep;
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
    const auto found = ledger.find(script);
    const Path target = scripts_dir / script;
    // A link is removed, not what it leads to.
    const Fate fate = type == fs::file_type::symlink
                          ? Fate::remove
                          : fate_of(path, target, found == ledger.end() ? nullptr : &found->second);
    if (fate == Fate::remove) {
      if (fs::remove(path, error)) ++left.removed;
      continue;
    }
    if (fate == Fate::put_back) {
      fs::rename(path, target, error);
      if (!error) {
        left.put_back.push_back(script);
        continue;
      }
    }
    // Out of the draft's name, which the next writer of the script takes over.
    const Result<File> folder = File::open_folder(scripts_dir);
    const Result<std::string> kept = folder ? rename_beside(*folder, draft, script) : std::unexpected(folder.error());
    left.kept.push_back(kept.value_or(draft));
  }
  return left;
}

}  // namespace korvane
