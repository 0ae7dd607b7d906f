/*
 * Looks scripts up in a cached ledger, which holds one folder at a time, to tell whether a file
 * still matches what was installed. Settling makes the version that an entry expects the one it
 * records, or drops the expectation if the file never got in place. The functions here that write
 * a ledger file then drop the cache, so that the next lookup reads it again.
 */
#include "script/library/downloads/ledger_phases.h"

#include <map>

#include "script/library/header.h"
#include "script/library/operations.h"

namespace korvane::downloads {

// The pointer leads into the cached ledger, so it holds only until the next reload or reset.
const LedgerEntry* Known::recorded(const Path& in, const std::string& name) {
  // Taken before the load: a change in between leaves an older stamp, and the next call reads
  // again.
  const std::optional<FileStamp> now = file_stamp(in / LEDGER_FILE_NAME);
  if (!ledger || folder != in || now != stamp) {
    ledger = load_ledger(in);
    folder = in;
    stamp = now;
  }
  const auto found = ledger->find(name);
  return found == ledger->end() ? nullptr : &found->second;
}

LocalCopy Known::local_copy(const Path& path) {
  std::error_code unreadable;
  if (!fs::exists(path, unreadable)) return {};
  const std::string text = read_file(path).value_or("");
  const std::string sha1 = sha1_of(text);
  const LedgerEntry* entry = recorded(path.parent_path(), path.filename());
  const std::optional<InstalledVersion> origin = entry != nullptr ? entry->origin(sha1) : std::nullopt;
  // A copy that the ledger cannot account for counts as modified, so a batch replaces it only with
  // `overwrite_modified`.
  if (!origin) return {.exists = true, .modified = true, .version = header_tag(text, "VERSION"), .sha1 = sha1};
  return {
      .exists = true, .modified = origin->sha1 != sha1, .version = origin->version, .url = origin->url, .sha1 = sha1};
}

void Known::settle_once(const Path& in) {
  if (!settled.insert(in).second) return;
  if (!edit_ledger(in, [&](Ledger& ledger) KORVANE_REQUIRES(changing_library) { settle_ledger(in, ledger); })) {
    settled.erase(in);
  }
  ledger.reset();
}

Known& known() {
  static Known known;
  return known;
}

void settle(Ledger& ledger, const std::vector<const Unsettled*>& written) {
  for (const Unsettled* script : written) {
    const auto found = ledger.find(script->name);
    // If the entry expects 1.1 by now, settling 1.0 leaves it alone.
    if (found == ledger.end() || found->second.incoming != script->version) continue;
    LedgerEntry& entry = found->second;
    if (script->in_place) {
      entry.url = script->version.url;
      entry.version = script->version.version;
      entry.sha1 = script->version.sha1;
    }
    entry.forget_incoming();
    // Without a digest the entry records no installed copy, as when a first installation failed.
    if (entry.sha1.empty()) ledger.erase(found);
  }
}

void settle_alone(const std::vector<Unsettled>& written) {
  std::map<Path, std::vector<const Unsettled*>> folders;
  for (const Unsettled& script : written) folders[script.folder].push_back(&script);
  for (const auto& [folder, scripts] : folders) {
    std::ignore = edit_ledger(folder, [&](Ledger& ledger) { settle(ledger, scripts); });
  }
  known().ledger.reset();
}

}  // namespace korvane::downloads
