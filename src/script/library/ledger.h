// Where each installed script came from, and what it looked like then.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/json/record.h"
#include "core/path.h"
#include "core/result.h"

namespace korvane {

struct LedgerEntry {
  std::string url;
  std::string version;
  std::string sha1;

  bool operator==(const LedgerEntry&) const = default;
};
KORVANE_RECORD(LedgerEntry, url, version, sha1);

inline constexpr std::string_view LEDGER_FILE_NAME = ".installed.json";

/// By file name.
using Ledger = std::map<std::string, LedgerEntry>;

Ledger load_ledger(const Path& scripts_dir);

/// Saves the ledger if `edit` changed it. The caller holds `lock_library()`.
Result<void> edit_ledger(const Path& scripts_dir, const std::function<void(Ledger&)>& edit);

/// In lower-case hexadecimal.
std::string sha1_of(std::string_view text);

}  // namespace korvane
