// Downloads into the library, which one that fails leaves as it was. Every installation and synchronisation of the
// process downloads on one set of workers, each script within the library agent's time limit, taking turns with the
// others that are queued. What they download is put in place by one of them at a time, a batch after another.
//
// A script counts as changed locally when it differs from what was installed, or was never installed at all. One
// that is changed any time before its own replacement is left as it is.
#pragma once

#include <cstdint>
#include <functional>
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

struct FailedScript {
  std::string file_name;
  std::string reason;
};

struct SyncCounts {
  std::uint32_t downloaded = 0;
  std::uint32_t updated = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  std::vector<FailedScript> failures;  ///< Of those that failed, in the catalogue's order.
};

/// The workers that download. They start with the server, by `start_download_workers`, and then stay; one that the
/// system will not start is tried again whenever downloads are queued, and downloads that find none running fail with
/// the reason. At most as many downloads as there are workers, each of the largest script that the library takes, are
/// held in memory at once.
inline constexpr std::size_t DOWNLOAD_WORKERS = 16;

/// Starts the workers that do not run yet, and logs how many run if the system refuses one. The server calls it once
/// it has started everything else; queuing downloads starts the missing ones as well.
void start_download_workers();

Result<std::string> fetch_script_text(const std::string& url, const ProxySettings& proxy);

/// Queues the downloads and returns. `done` gets the report on whichever thread ends the installation.
void start_install(const Path& folder, Catalogue entries, bool overwrite_modified, const ProxySettings& proxy,
                   std::move_only_function<void(InstallReport)> done);

/// The same, waiting for the report.
InstallReport install_scripts(const Path& folder, const Catalogue& entries, bool overwrite_modified,
                              const ProxySettings& proxy);

/// Overwrites even a copy that was changed locally. Returns the file name.
Result<std::string> install_script_from_url(const Path& folder, const std::string& url, const ProxySettings& proxy);

/// Installs the entries that are missing or newer, except over scripts that were changed locally. The counts are of
/// what it did: a script counts as installed once it is in place and the ledger knows it.
SyncCounts sync_library(const Path& folder, const Catalogue& catalogue, const ProxySettings& proxy);

}  // namespace korvane
