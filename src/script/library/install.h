// Downloads into the library, which one that fails leaves as it was. Every installation and synchronisation of the
// process downloads on one thread, which runs the downloads side by side, at most 16 at once to one site (scheme, host
// and port) and 256 in all, or fewer where the process may open few files: a free slot goes to the client with the
// fewest running, and some are kept for clients with nothing running, so each client's first download starts at once.
// What the clients' installations hold queued is bounded. One address is downloaded once at a time, for every command
// that asks for it then. Each download goes into a file without a name as it arrives, so it holds no more memory than
// its buffers, and those files hold a bounded room, past which downloads wait; one thread of the library checks what is
// asked for and puts what came in place, a batch after another. `downloads/` holds how.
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
#include "script/library/downloads/client.h"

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

/// Sizes what the downloads may hold at once, in connections and files, to what is left of `open_files` once the
/// rest of the process has kept its own; before anything downloads. Logs the bounds.
void fit_downloads_to(std::uint64_t open_files);

/// Starts the threads that download and put scripts in place, unless they run, and says why the system would not
/// start one. The server calls it before its banner; downloads that are queued start them too, and fail with the
/// reason while one will not start.
Result<void> start_downloads();

/// Ends the downloads' work for the end of the process: waits a little for a batch that is being put in place, and
/// settles the ledger of what is in place. What is still downloading goes with the process, and leaves nothing.
void stop_downloads();

Result<std::string> fetch_script_text(const std::string& url, const ProxySettings& proxy);

/// Queues the downloads and returns. `done` gets the report on whichever thread ends the installation. An address that
/// is given more than once is downloaded and reported once. An installation that would hold more than its client or
/// all clients may have waiting (10,000 and 50,000 scripts) is refused whole, with the reason, and `done` is never
/// called; what was queued before stays.
[[nodiscard]] Result<void> start_install(const Path& folder, const Catalogue& entries, bool overwrite_modified,
                                         const ProxySettings& proxy, Client client,
                                         std::move_only_function<void(InstallReport)> done);

/// Queues the download of one address, which overwrites even a copy that was changed locally, and returns. `done` gets
/// the file name, or the reason, also that of a refusal.
void start_import(const Path& folder, const std::string& url, const ProxySettings& proxy, Client client,
                  std::move_only_function<void(Result<std::string>)> done);

/// Installs the entries that are missing or newer, except over scripts that were changed locally. The counts are of
/// what it did: a script counts as installed once it is in place and the ledger knows it.
SyncCounts sync_library(const Path& folder, const Catalogue& catalogue, const ProxySettings& proxy);

}  // namespace korvane
