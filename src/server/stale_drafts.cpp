#include "server/stale_drafts.h"

#include <fmt/ranges.h>

#include "core/list_folder.h"
#include "core/log.h"
#include "script/file_access.h"
#include "script/library/ledger.h"
#include "script/library/left_drafts.h"
#include "server/state.h"

namespace korvane {
namespace {

/// An archive's draft: of an autosave, or of a save into the folder.
bool is_autosave_draft(std::string_view name) { return name.ends_with(".tmp"); }

/// The draft of one of the library's own files, by the name that `replace_file` gives it. The user may keep other files
/// here, hidden ones and drafts of their own among them. The scripts' drafts are `recover_left_drafts`'s.
bool is_library_file_draft(std::string_view name) {
  return name == fmt::format("{}.tmp", LEDGER_FILE_NAME) || name == fmt::format("{}.tmp", GRANTS_FILE_NAME);
}

/// A link is removed, not what it leads to, and a folder stays. Returns how many it removed.
std::size_t remove_drafts(const Path& folder, bool (*is_draft)(std::string_view)) {
  std::size_t removed = 0;
  for (const Path& path : list_folder(folder)) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    if (error || !is_draft(path.filename().native())) continue;
    if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
    if (fs::remove(path, error)) ++removed;
  }
  return removed;
}

void log_removed(std::string_view owner, std::size_t removed) {
  if (removed > 0) log_line("{}: removed {} draft(s) that a killed writer left", owner, removed);
}

}  // namespace

void remove_stale_drafts(const ServerState& server) {
  log_removed("autosave", remove_drafts(server.autosave_folder, is_autosave_draft));
  const LeftDrafts scripts = recover_left_drafts(server.scripts_folder);
  log_removed("library", remove_drafts(server.scripts_folder, is_library_file_draft) + scripts.removed);
  if (!scripts.put_back.empty()) {
    log_line("library: put back {} file(s) that a killed writer had taken from their place: {}",
             scripts.put_back.size(), fmt::join(scripts.put_back, ", "));
  }
  if (!scripts.kept.empty()) {
    log_line("library: kept {} file(s) that a killed writer had taken from their place, and that are not ours, as {}",
             scripts.kept.size(), fmt::join(scripts.kept, ", "));
  }
}

}  // namespace korvane
