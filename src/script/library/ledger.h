// Where each installed script came from, and what it looked like then.
//
// A script is put in place only once the ledger says what it is to hold, so that a library stopped at any moment holds
// nothing of ours that the ledger does not know. Until the change is settled the entry knows two versions, and a file
// that holds either of them is unmodified.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/draft_exchange.h"
#include "core/json/record.h"
#include "core/mutex.h"
#include "core/path.h"
#include "core/result.h"

namespace korvane {

/// One version of a script as it was downloaded.
struct InstalledVersion {
  std::string url;
  std::string version;
  std::string sha1;

  bool operator==(const InstalledVersion&) const = default;
};
KORVANE_RECORD(InstalledVersion, url, version, sha1);

struct LedgerEntry {
  // The version installed last, with an empty `sha1` for none.
  std::string url;
  std::string version;
  std::string sha1;
  /// One that is being put in place, or was when the server stopped.
  std::optional<InstalledVersion> incoming;
  /// `written` while the incoming version's draft may be made, which says that the draft is marked until it is whole;
  /// none in an entry that a server which did not mark its drafts wrote.
  std::optional<DraftState> draft;

  /// Names `version` as incoming, before its draft is made.
  void expect(const InstalledVersion& version);
  /// Forgets the incoming version and its draft.
  void forget_incoming();

  /// The version that a file of this digest holds, if it is one of ours and unchanged; otherwise the one that was
  /// installed, if any, which the file then differs from.
  std::optional<InstalledVersion> origin(std::string_view file_sha1) const;

  bool operator==(const LedgerEntry&) const = default;
};
KORVANE_RECORD(LedgerEntry, url, version, sha1, omitted(incoming), omitted(draft));

inline constexpr std::string_view LEDGER_FILE_NAME = ".installed.json";

/// By file name.
using Ledger = std::map<std::string, LedgerEntry>;

Ledger load_ledger(const Path& scripts_dir);

/// Makes changes to the library take turns, so that a name found free stays free. A `MutexLock` holds it.
extern Mutex changing_library;

/// Saves the ledger if `edit` changed it.
Result<void> edit_ledger(const Path& scripts_dir, const std::function<void(Ledger&)>& edit)
    KORVANE_REQUIRES(changing_library);

/// Settles every entry that has an incoming version by what its file holds: that version, the one before it, or
/// neither, when the file was changed or is missing. An entry left with no version goes. Returns whether anything
/// changed.
bool settle_ledger(const Path& scripts_dir, Ledger& ledger) KORVANE_REQUIRES(changing_library);

/// In lower-case hexadecimal.
std::string sha1_of(std::string_view text);

}  // namespace korvane
