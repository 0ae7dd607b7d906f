#include "script/library/downloads/placement.h"

#include <map>
#include <set>

#include <fmt/ranges.h>

#include "core/files.h"
#include "core/log.h"
#include "script/file_access.h"
#include "script/library/operations.h"

namespace korvane::downloads {
namespace {

/// The scripts of each library that no lease could guard, by why, already logged in this run.
std::map<Path, std::map<std::string, std::set<std::string>>>& unguarded_logged() {
  static std::map<Path, std::map<std::string, std::set<std::string>>> logged;
  return logged;
}

/// Puts a downloaded script in place, unless the file is not, at the moment it would be replaced, the one that
/// `expected` is the digest of, or none: then false. Says in `unguarded` why no lease could guard it, if none could.
Result<bool> put_in_place(const Staged& script, bool overwrite_modified, const std::optional<std::string>& expected,
                          std::optional<std::string>& unguarded) {
  TRY(create_folder(script.path.parent_path()));
  DraftFile draft = TRY(DraftFile::beside(script.path, DRAFT_SUFFIX));
  if (const std::optional<std::string>& kept = draft.kept_found()) {
    log_line("scripts: {} had a file at its draft's name that was not the server's, which is kept as {}",
             script.path.filename().string(), *kept);
  }
  if (overwrite_modified) {
    TRY(script.spool->read([&](ByteView piece) { return draft.file().write(piece); }));
    TRY(draft.commit());
    return true;
  }
  // The exchange knows the draft by its content, should the file that it replaced have to go back.
  std::string text;
  text.reserve(script.spool->size());
  TRY(script.spool->read([&](ByteView piece) {
    text.append(text_of(piece));
    return Result<void>();
  }));
  TRY(draft.file().write(bytes_of(text)));
  const Result<bool> done = draft.commit_unless_changed(
      [&](const std::optional<std::string>& current) {
        return current ? expected && sha1_of(*current) == *expected : !expected;
      },
      text);
  if (const std::optional<std::string>& kept = draft.kept_opened()) {
    log_line("scripts: {} was opened to be written while the new version had its name, which is kept as {}",
             script.path.filename().string(), *kept);
  }
  unguarded = draft.unguarded();
  return done;
}

/// Writes one folder's part of a batch: the ledger names the versions that the files are to hold, with the last
/// batch's settled, and then each file is put in place.
void write_folder(const Path& folder, const std::vector<Staged*>& staged, const std::vector<const Unsettled*>& settling)
    KORVANE_REQUIRES(changing_library) {
  struct Kept {
    Staged* script;
    bool replaces;    ///< A copy is there.
    bool new_source;  ///< The copy it replaces came from elsewhere, or from nowhere.
    std::optional<std::string> expected;
  };
  std::vector<Kept> kept;
  for (Staged* script : staged) {
    // Again, since it may have been edited during the download.
    const LocalCopy replaced = known().local_copy(script->path);
    if (!script->overwrite_modified && replaced.modified) {
      script->outcome = {.kind = Outcome::left_alone};
      continue;
    }
    kept.push_back({.script = script,
                    .replaces = replaced.exists,
                    .new_source = replaced.url != script->version.url,
                    .expected = replaced.exists ? std::optional(replaced.sha1) : std::nullopt});
  }
  if (kept.empty() && settling.empty()) return;
  Result<void> named = kept.empty() ? Result<void>() : create_folder(folder);
  if (named) {
    named = edit_ledger(folder, [&](Ledger& ledger) {
      settle(ledger, settling);
      for (const Kept& script : kept) ledger[script.script->path.filename()].expect(script.script->version);
    });
  }
  known().ledger.reset();
  // What the ledger could not settle waits for the next installation.
  if (!named) known().settled.erase(folder);
  if (!named) {
    for (const Kept& script : kept) script.script->outcome = {.kind = Outcome::failed, .error = named.error()};
    return;
  }

  // The user trusted the old script's source, not its name.
  const Result<bool> ungranted = edit_file_access_grants(folder, [&](FileAccessGrants& grants) {
    for (const Kept& script : kept)
      if (script.new_source) grants.erase(script.script->path.filename());
  });
  // Said once for each script of a library in a run, by why.
  std::map<std::string, std::vector<std::string>> unguarded;
  for (const Kept& script : kept) {
    Staged& staged_script = *script.script;
    staged_script.written = Staged::Written::named;
    std::optional<std::string> why;
    const Result<bool> done = ungranted
                                  ? put_in_place(staged_script, staged_script.overwrite_modified, script.expected, why)
                                  : Result<bool>(std::unexpected(ungranted.error()));
    // Its outcome is set once it is in place: until then it is the one of a write that panicked.
    if (done && *done) {
      staged_script.written = Staged::Written::in_place;
      // Field by field, which takes no memory.
      staged_script.outcome.kind = Outcome::installed;
      staged_script.outcome.replaced = script.replaces;
    } else if (!done) {
      staged_script.outcome = {.kind = Outcome::failed, .error = done.error()};
    } else if (!*done) {
      staged_script.outcome = {.kind = Outcome::left_alone};
    }
    const std::string name = staged_script.path.filename();
    if (why && unguarded_logged()[folder][*why].insert(name).second) unguarded[*why].push_back(name);
  }
  for (const auto& [why, names] : unguarded) {
    log_line(
        "scripts: {} could not tell whether another program held {} open to write, and replaced them whatever "
        "held them, as {}: {}",
        folder.string(), names.size() == 1 ? "this script" : fmt::format("these {} scripts", names.size()), why,
        fmt::join(names, ", "));
  }
}

}  // namespace

void place(std::vector<Staged>& batch, const std::vector<Unsettled>& settling) {
  std::map<Path, std::pair<std::vector<Staged*>, std::vector<const Unsettled*>>> folders;
  for (Staged& script : batch) folders[script.folder].first.push_back(&script);
  for (const Unsettled& script : settling) folders[script.folder].second.push_back(&script);
  const MutexLock held(changing_library);
  for (const auto& [folder, work] : folders) write_folder(folder, work.first, work.second);
}

}  // namespace korvane::downloads
