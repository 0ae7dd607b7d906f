// Downloads into the library. They block, and one that fails leaves the library as it was. Each call downloads up to
// 16 scripts at once, each within the library agent's time limit.
//
// A script counts as changed locally when it differs from what was installed, or was never installed at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/path.h"
#include "script/library/catalogue.h"

namespace korvane {

struct InstallReport {
  std::vector<std::string> installed;
  std::vector<std::string> skipped_modified;
  std::vector<std::string> failed;  ///< Each is a file name, ": " and the reason.
};

struct SyncCounts {
  std::uint32_t downloaded = 0;
  std::uint32_t updated = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
};

Result<std::string> fetch_script_text(const std::string& url, const ProxySettings& proxy);

InstallReport install_scripts(const Path& folder, const Catalogue& entries, bool overwrite_modified,
                              const ProxySettings& proxy);

/// Overwrites even a copy that was changed locally. Returns the file name.
Result<std::string> install_script_from_url(const Path& folder, const std::string& url, const ProxySettings& proxy);

/// Installs the entries that are missing or newer, except over scripts that were changed locally. The counts are of
/// what it did: a script counts as installed once it is in place and the ledger knows it.
SyncCounts sync_library(const Path& folder, const Catalogue& catalogue, const ProxySettings& proxy);

}  // namespace korvane
