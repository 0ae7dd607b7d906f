// What a killed writer left of the scripts' drafts. A draft's name may hold the user's own file: a script is compared
// with what the ledger recorded by exchanging it with its draft, and a writer killed before it exchanges them back
// leaves the user's edit at the draft's name, and ours at the script's.
#pragma once

#include <string>
#include <vector>

#include "core/path.h"

namespace korvane {

struct LeftDrafts {
  std::size_t removed = 0;            ///< Ours.
  std::vector<std::string> put_back;  ///< The scripts that have the user's file again.
  std::vector<std::string> kept;      ///< Each where the user's file is now, beside a script that it could not replace.
};

/// Removes the scripts' drafts that the ledger and `state_found` know as ours, whole or cut short, and links. Any other
/// draft was exchanged for its script, and holds what the script's name held then, whatever became of that name since:
/// it goes back there, over the version coming, which the exchange gave the name, or where nothing has the name any
/// more, and else beside it under a free name of the form "name(1).js". The script is then listed as modified. Called
/// at start, before anything writes to the library.
LeftDrafts recover_left_drafts(const Path& scripts_dir);

}  // namespace korvane
