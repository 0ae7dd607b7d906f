#include "server/stale_drafts.h"

#include "core/list_folder.h"
#include "core/log.h"
#include "script/file_access.h"
#include "script/library/ledger.h"
#include "server/state.h"

namespace korvane {
namespace {

/// An archive's draft: of an autosave, or of a save into the folder.
bool is_autosave_draft(std::string_view name) { return name.ends_with(".tmp"); }

/// A script's draft, or that of one of the library's own files, by the names that their writers give them. The user
/// may keep other files here, hidden ones and drafts of their own among them.
bool is_library_draft(std::string_view name) {
  // The library's own files are written by `replace_file`.
  return name.ends_with(".js.part") || name == fmt::format("{}.tmp", LEDGER_FILE_NAME) ||
         name == fmt::format("{}.tmp", GRANTS_FILE_NAME);
}

/// A link is removed, not what it leads to, and a folder stays.
void remove_drafts(std::string_view owner, const Path& folder, bool (*is_draft)(std::string_view)) {
  std::size_t removed = 0;
  for (const Path& path : list_folder(folder)) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    if (error || !is_draft(path.filename().native())) continue;
    if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
    if (fs::remove(path, error)) ++removed;
  }
  if (removed > 0) log_line("{}: removed {} draft(s) that a killed writer left", owner, removed);
}

}  // namespace

void remove_stale_drafts(const ServerState& server) {
  remove_drafts("autosave", server.autosave_folder, is_autosave_draft);
  remove_drafts("library", server.scripts_folder, is_library_draft);
}

}  // namespace korvane
