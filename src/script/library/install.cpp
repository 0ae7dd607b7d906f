/*
 * Turns installs, imports and synchronisations into jobs for the download queue, and the outcomes
 * into what each caller wants to know. All three go through `run`, which drops repeated addresses;
 * an import is an install of one address. Installs and imports answer through a callback, while
 * `sync_library` blocks until its counts are ready. `fetch_script_text` goes past the queue and
 * gets its text directly.
 */
#include "script/library/install.h"

#include <atomic>
#include <future>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "net/http.h"
#include "script/library/downloads/downloads.h"

namespace korvane {
namespace {

/// Whose turn the synchronisations take; the sessions' are numbered from 1.
constexpr Client SYNCHRONISATION{0};

using downloads::Job;
using downloads::Outcome;
using downloads::Wanted;

Result<void> run(const Path& folder, const Catalogue& entries, const ProxySettings& proxy, Wanted wanted,
                 bool overwrite_modified, Client client, downloads::Done done) {
  // An address is asked for once.
  Catalogue distinct;
  // The views point into `entries`, which stays unchanged while the set lives. Of entries with the
  // addresses a, b, a, the first two are kept, so the callback may see fewer entries than the
  // caller passed.
  std::set<std::string_view> urls;
  for (const OnlineScript& entry : entries)
    if (urls.insert(entry.url).second) distinct.push_back(entry);
  auto job = std::make_shared<Job>(Job{.folder = folder,
                                       .entries = std::move(distinct),
                                       .proxy = proxy,
                                       .wanted = std::move(wanted),
                                       .overwrite_modified = overwrite_modified,
                                       .client = client,
                                       .bounded = client != SYNCHRONISATION,
                                       .done = std::move(done)});
  return downloads::downloads().queue(std::move(job));
}

/// The file name that a report gives an entry. One that was refused for its controls is shown with them escaped, as
/// the reason shows it.
std::string shown_name(const OnlineScript& entry) {
  return escape_controls(trim(file_name_in_url(without_credentials(entry.url))));
}

// `outcomes` must hold one outcome for each entry, in the same order. Any kind other than
// installed or left alone is listed as failed, with its error.
InstallReport report_of(const Catalogue& entries, const std::vector<Outcome>& outcomes) {
  InstallReport report;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::string name(trim(file_name_in_url(without_credentials(entries[index].url))));
    const Outcome& outcome = outcomes[index];
    if (outcome.kind == Outcome::installed) {
      report.installed.push_back(name);
    } else if (outcome.kind == Outcome::left_alone) {
      report.skipped_modified.push_back(name);
    } else {
      report.failed.push_back(fmt::format("{}: {}", shown_name(entries[index]), outcome.error));
    }
  }
  return report;
}

// An installed script counts as updated if it replaced a copy, else as downloaded. One that is up
// to date raises no count, and one still pending counts as a failure, so the counts may add up to
// less than the catalogue.
SyncCounts counts_of(const Catalogue& entries, const std::vector<Outcome>& outcomes) {
  SyncCounts counts;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Outcome& outcome = outcomes[index];
    switch (outcome.kind) {
      case Outcome::installed:
        ++(outcome.replaced ? counts.updated : counts.downloaded);
        break;
      case Outcome::left_alone:
        ++counts.skipped;
        break;
      case Outcome::up_to_date:
        break;
      case Outcome::pending:
      case Outcome::failed:
        ++counts.failed;
        counts.failures.push_back({.file_name = shown_name(entries[index]), .reason = outcome.error});
        break;
    }
  }
  return counts;
}

bool always(const OnlineScript&, const downloads::LocalCopy&) { return true; }

}  // namespace

// The increment comes before the value is used, so the first client is 1 and none gets the 0 of
// `SYNCHRONISATION`. Being atomic, it gives threads that call at once different numbers.
Client new_client() {
  static std::atomic<std::uint64_t> last{0};
  return Client{++last};
}

// Derives one set of bounds from the number of files that may be open, and applies it to both the
// spools' room and the connections, so that the two agree.
void fit_downloads_to(std::uint64_t open_files) {
  const downloads::RoomBounds bounds = downloads::bounds_within(open_files);
  downloads::bound_room(bounds);
  limit_download_connections(bounds.connections);
  log_line("scripts: at most {} downloads at once, and {} of their files", bounds.running, bounds.files);
}

Result<void> start_downloads() { return downloads::downloads().start(); }

void stop_downloads() { downloads::downloads().stop(); }

// An answer of nothing but white space is an error; any other text is returned untrimmed.
Result<std::string> fetch_script_text(const std::string& url, const ProxySettings& proxy) {
  std::string text = TRY(library_agent(proxy).get(url));
  if (trim(text).empty()) return fail("empty script");
  return text;
}

Result<void> start_install(const Path& folder, const Catalogue& entries, bool overwrite_modified,
                           const ProxySettings& proxy, Client client,
                           std::move_only_function<void(InstallReport)> done) {
  return run(folder, entries, proxy, always, overwrite_modified, client,
             [done = std::move(done)](const Catalogue& done_entries, const std::vector<Outcome>& outcomes) mutable {
               done(report_of(done_entries, outcomes));
             });
}

void start_import(const Path& folder, const std::string& url, const ProxySettings& proxy, Client client,
                  std::move_only_function<void(Result<std::string>)> done) {
  // The callback can only be moved, yet two places need it: the job's answer and the refusal
  // below. Sharing it lets either one call it.
  auto answer = std::make_shared<std::move_only_function<void(Result<std::string>)>>(std::move(done));
  // With one address the report names at most one script, so its first installed name or first
  // failure is the whole answer. Passing true asks for a locally modified copy to be overwritten.
  const Result<void> queued =
      start_install(folder, {{.url = url}}, true, proxy, client, [answer](InstallReport report) {
        if (!report.installed.empty()) return (*answer)(report.installed.front());
        (*answer)(std::unexpected(report.failed.empty() ? "nothing installed" : report.failed.front()));
      });
  // A refused job is answered here, before `start_import` returns, so the callback must cope with
  // running on the caller's own thread.
  if (!queued) (*answer)(std::unexpected(queued.error()));
}

// Blocks the calling thread until the whole catalogue is dealt with. It must not run on the thread
// that delivers the answer, which would then wait for itself.
SyncCounts sync_library(const Path& folder, const Catalogue& catalogue, const ProxySettings& proxy) {
  const auto missing_or_newer = [](const OnlineScript& entry, const downloads::LocalCopy& local) {
    return !local.exists || is_newer_version(entry.version, local.version);
  };
  // Shared with the answer, which comes on another thread, also where a panic has ended this one's wait.
  const auto counts = std::make_shared<std::promise<SyncCounts>>();
  std::future<SyncCounts> ready = counts->get_future();
  // Never refused, as it is not bounded.
  std::ignore = run(folder, catalogue, proxy, missing_or_newer, false, SYNCHRONISATION,
                    [counts](const Catalogue& done, const std::vector<Outcome>& outcomes) {
                      // A promise takes one value, so this relies on the job answering exactly
                      // once.
                      counts->set_value(counts_of(done, outcomes));
                    });
  return ready.get();
}

}  // namespace korvane
