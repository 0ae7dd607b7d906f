// Putting what came in place, a batch at a time: one ledger write for each folder of a batch, and a rename for each
// script, each checked against what the ledger recorded at the moment it is replaced.
#pragma once

#include <memory>
#include <vector>

#include "script/library/downloads/job.h"
#include "script/library/downloads/ledger_phases.h"
#include "script/library/downloads/spool.h"

namespace korvane::downloads {

/// A script downloaded and waiting to be put in place, for every entry that asks for it there.
struct Staged {
  /// How far the write took it.
  enum class Written : std::uint8_t {
    unnamed,   ///< The ledger does not name it: it was left alone, or failed before.
    named,     ///< The ledger names it as coming, and it failed to be put in place.
    in_place,  ///< The ledger names it as coming, and it is in place.
  };

  std::vector<Asker> askers;
  Path folder;
  bool overwrite_modified = false;
  Path path;
  std::shared_ptr<Spool> spool;
  InstalledVersion version;
  /// Set by the write.
  Outcome outcome{.kind = Outcome::failed, .error = "the write panicked; see the server output"};
  Written written = Written::unnamed;
};

/// Writes a batch, a folder at a time, and settles in each folder's ledger write what the last batch wrote there.
/// Takes `changing_library`.
void place(std::vector<Staged>& batch, const std::vector<Unsettled>& settling);

}  // namespace korvane::downloads
