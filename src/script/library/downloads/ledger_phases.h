// The ledger in two phases: a batch first names in the ledger the version that each file is to hold, then puts the
// files in place, and the next ledger write settles them. So the ledger names one version of a name as coming at
// most, and a server stopped at any moment leaves each script either as it was or as the ledger knows it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/path.h"
#include "script/library/downloads/job.h"
#include "script/library/ledger.h"

namespace korvane::downloads {

/// What the library knows of its folders: the ledger read last, and the folders whose ledgers this process has
/// settled once, for what a server that was stopped left, with `changing_library` held.
struct Known {
  Path folder;
  std::optional<Ledger> ledger;
  std::optional<FileStamp> stamp;
  std::set<Path> settled;

  /// Reads the ledger again only when the file has changed.
  const LedgerEntry* recorded(const Path& in, const std::string& name) KORVANE_REQUIRES(changing_library);
  LocalCopy local_copy(const Path& path) KORVANE_REQUIRES(changing_library);
  /// What an installation that was stopped left unsettled. A failure leaves it to the next one; until then the
  /// ledger still tells what each file holds.
  void settle_once(const Path& in) KORVANE_REQUIRES(changing_library);
};

Known& known() KORVANE_REQUIRES(changing_library);

/// A script that a batch put in place, or failed to, whose ledger entry has yet to settle, and the entries that wait
/// for that.
struct Unsettled {
  std::vector<Asker> askers;
  Path folder;
  std::string name;
  InstalledVersion version;
  bool in_place;
};

/// Settles the entries of what a batch wrote, unless something else has changed them since.
void settle(Ledger& ledger, const std::vector<const Unsettled*>& written);

/// Settles them in a ledger write of their own, for the end of the process.
void settle_alone(const std::vector<Unsettled>& written) KORVANE_REQUIRES(changing_library);

}  // namespace korvane::downloads
