#include "script/library/operations.h"

#include "core/files.h"
#include "core/platform/programs.h"
#include "core/text.h"
#include "script/file_access.h"
#include "script/library/ledger.h"
#include "script/library/new_script.h"
#include "script/library/script_path.h"

namespace korvane {

Mutex changing_library;

namespace {

bool is_taken(const Path& path) {
  std::error_code unreadable;
  return fs::exists(fs::symlink_status(path, unreadable));
}

std::unexpected<std::string> failure_of(const Path& script, std::string_view error) {
  return fail("{}: {}", script.filename().string(), error);
}

std::string with_extension(std::string_view file_name) {
  const std::string name(trim(file_name));
  return name.empty() || name.ends_with(".js") ? name : name + ".js";
}

/// Drops what the ledger and the grants say of a name.
Result<void> forget(const Path& script) KORVANE_REQUIRES(changing_library) {
  const std::string name = script.filename();
  TRY(edit_file_access_grants(script.parent_path(), [&](FileAccessGrants& grants) { grants.erase(name); }));
  return edit_ledger(script.parent_path(), [&](Ledger& ledger) { ledger.erase(name); });
}

/// The path for a new script, which must not inherit from one of that name that was deleted by hand.
Result<Path> claim_name(const Path& folder, const std::string& file_name) KORVANE_REQUIRES(changing_library) {
  Path path = TRY(library_script_path(folder, file_name));
  if (is_taken(path)) return fail("{} already exists", path.filename().string());
  TRY(forget(path));
  return path;
}

Result<std::string> add_script(const Path& folder, const std::string& file_name, std::string_view text)
    KORVANE_REQUIRES(changing_library) {
  const Path path = TRY(claim_name(folder, file_name));
  if (const Result<void> written = write_script(path, text); !written) return failure_of(path, written.error());
  return path.filename().string();
}

}  // namespace

Result<void> write_script(const Path& path, std::string_view text) {
  TRY(create_folder(path.parent_path()));
  DraftFile draft = TRY(DraftFile::beside(path, DRAFT_SUFFIX));
  TRY(draft.file().write(bytes_of(text)));
  return draft.commit();
}

Result<void> delete_script(const Path& folder, const std::string& file_name) {
  const MutexLock held(changing_library);
  const Path path = TRY(library_script_path(folder, file_name));
  std::error_code error;
  if (!fs::remove(path, error) && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (error) return failure_of(path, error.message());
  return forget(path);
}

Result<std::string> rename_script(const Path& folder, const std::string& file_name, const std::string& new_file_name) {
  const MutexLock held(changing_library);
  const Path from = TRY(library_script_path(folder, file_name));
  const Path to = TRY(claim_name(folder, new_file_name));
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return failure_of(from, error.message());

  const std::string old_name = from.filename();
  std::string new_name = to.filename();
  TRY(edit_file_access_grants(folder, [&](FileAccessGrants& grants) {
    if (grants.erase(old_name) > 0) grants.insert(new_name);
  }));
  TRY(edit_ledger(folder, [&](Ledger& ledger) {
    if (const auto entry = ledger.extract(old_name)) ledger[new_name] = entry.mapped();
  }));
  return new_name;
}

Result<std::string> duplicate_script(const Path& folder, const std::string& file_name,
                                     const std::string& new_file_name) {
  const MutexLock held(changing_library);
  const Path original = TRY(library_script_path(folder, file_name));
  const Result<std::string> text = read_file(original);
  if (!text) return failure_of(original, text.error());
  return add_script(folder, new_file_name, *text);
}

Result<std::string> import_script(const Path& folder, const std::string& file_name, std::string_view text) {
  if (trim(text).empty()) return fail("empty script");
  const MutexLock held(changing_library);
  const Path wanted = TRY(library_script_path(folder, with_extension(file_name)));
  std::string name = wanted.filename();
  for (int number = 1; is_taken(folder / name); ++number)
    name = fmt::format("{}({}).js", wanted.stem().string(), number);
  return add_script(folder, name, text);
}

Result<std::string> create_script(const Path& folder, const cmd::CreateScript& fields) {
  const MutexLock held(changing_library);
  return add_script(folder, with_extension(fields.file_name), new_script_text(fields));
}

Result<void> set_script_file_access(const Path& folder, const std::string& file_name, bool enabled) {
  const MutexLock held(changing_library);
  const Path path = TRY(library_script_path(folder, file_name));
  const std::string name = path.filename();
  if (!is_taken(path)) return fail("{} is not in the library", name);
  TRY(edit_file_access_grants(folder, [&](FileAccessGrants& grants) {
    grants.erase(name);
    if (enabled) grants.insert(name);
  }));
  return {};
}

std::optional<Path> find_vscode() { return find_program("code"); }

Result<void> open_script_in_editor(const Path& script, const std::optional<std::string>& editor) {
  if (!is_taken(script)) return fail("{} does not exist", script.string());
  std::string program(trim(editor.value_or("")));
  if (program.empty()) program = find_vscode().value_or(FILE_OPENER);
  if (const Result<void> started = start_program(program, script); !started)
    return fail("{}: {}", program, started.error());
  return {};
}

}  // namespace korvane
