/*
 * Keeps the grants as a JSON list on disk and as a set in memory. Every query reads the file
 * again, so a saved edit counts from the next query on. The hook is separate state with a lock of
 * its own.
 */
#include "script/file_access.h"

#include "core/locked.h"
#include "script/library/json_file.h"

namespace korvane {
namespace {

using GrantList = std::vector<std::string>;

std::mutex editing_grants;
Locked<FileAccessHook> file_access_hook;

}  // namespace

FileAccessGrants load_file_access_grants(const Path& scripts_dir) {
  const auto names = load_library_file<GrantList>(scripts_dir / GRANTS_FILE_NAME);
  return {names.begin(), names.end()};
}

bool file_access_granted(const Path& scripts_dir, const std::string& file_name) {
  return load_file_access_grants(scripts_dir).contains(file_name);
}

Result<bool> edit_file_access_grants(const Path& scripts_dir, const std::function<void(FileAccessGrants&)>& edit) {
  // Held from load to save: otherwise two edits could start from the same list, and the later save
  // would drop the other's grant. `edit` must not call this function again, as the mutex is not
  // recursive.
  const std::scoped_lock lock(editing_grants);
  const FileAccessGrants before = load_file_access_grants(scripts_dir);
  FileAccessGrants after = before;
  edit(after);
  if (after == before) return false;
  TRY(save_library_file(scripts_dir / GRANTS_FILE_NAME, GrantList(after.begin(), after.end())));
  return true;
}

void set_file_access_hook(FileAccessHook hook) {
  const auto installed = file_access_hook.lock();
  if (!*installed) *installed = std::move(hook);
}

void call_file_access_hook(const std::string& file_name, const std::string& path) {
  // A copy, so that the hook does not run under the lock.
  const FileAccessHook hook = file_access_hook.copy();
  if (hook && !file_name.empty()) hook(file_name, path);
}

}  // namespace korvane
