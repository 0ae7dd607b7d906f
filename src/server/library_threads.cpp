#include "server/library_threads.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "core/log.h"
#include "core/panic.h"
#include "core/scope_exit.h"
#include "core/thread.h"
#include "script/library/install.h"
#include "script/library/scan.h"

namespace korvane {
namespace {

constexpr auto RESCAN_PERIOD = 2s;
/// While a synchronisation fills the folder, each listing may be large and differ from the last.
constexpr auto LISTING_PERIOD_WHILE_SYNCING = 1s;

void publish_scripts(ServerState& server, const std::vector<LibraryEntry>& entries) {
  std::vector<LibraryScript> rows;
  std::ranges::transform(entries, std::back_inserter(rows), &LibraryEntry::row);
  log_line("scripts: {} installed", rows.size());
  server.scripts.replace(rows);
  server.hub.send(scripts_message(server, std::move(rows)));
}

/// Lists the folder again every 2 s, for the changes made by hand, and at once when asked after a change of the
/// server's own, and publishes the list when it differs from the last.
class ScriptsListing {
 public:
  ScriptsListing(ServerState& server, LibraryScanner scanner, std::vector<LibraryEntry> published)
      : server_(server), scanner_(std::move(scanner)), published_(std::move(published)) {}

  Clock::time_point list() {
    if (server_.sync_running && Clock::now() < last_published_ + LISTING_PERIOD_WHILE_SYNCING) {
      return last_published_ + LISTING_PERIOD_WHILE_SYNCING;
    }
    std::vector<LibraryEntry> entries = scanner_.scan_library_scripts();
    if (entries != published_) {
      publish_scripts(server_, entries);
      published_ = std::move(entries);
      last_published_ = Clock::now();
    }
    return Clock::now() + RESCAN_PERIOD;
  }

 private:
  ServerState& server_;
  LibraryScanner scanner_;
  std::vector<LibraryEntry> published_;
  Clock::time_point last_published_ = Clock::now();
};

Result<SyncCounts> synchronise(ServerState& server) {
  server.hub.send(to_json(msg::ScriptSync{.status = "started"}));
  const Catalogue catalogue = TRY(fetch_online_scripts(server));
  return sync_library(server.scripts_folder, catalogue, server.proxy.copy());
}

/// A reason for which scripts failed, with their names.
using Reason = std::pair<std::string, std::vector<std::string>>;

/// In the order in which each first comes.
std::vector<Reason> reasons_of(const std::vector<FailedScript>& failures) {
  std::vector<Reason> reasons;
  for (const auto& [file_name, reason] : failures) {
    auto found = std::ranges::find(reasons, reason, &Reason::first);
    if (found == reasons.end()) found = reasons.insert(reasons.end(), {reason, {}});
    found->second.push_back(file_name);
  }
  return reasons;
}

void script_sync_thread(ServerState& server) {
  Result<SyncCounts> counts = fail("the synchronisation panicked; see the server output");
  run_guarded([&] { counts = synchronise(server); });
  server.sync_running = false;  // First, so that a client that hears of the end can start another.
  if (counts) {
    const auto& [downloaded, updated, skipped, failed, failures] = *counts;
    const std::vector<Reason> reasons = reasons_of(failures);
    for (const auto& [reason, names] : reasons) {
      log_line("scripts: sync failed for {}: {}", fmt::join(names, ", "), reason);
    }
    const std::optional<std::string> error = reasons.size() == 1 ? std::optional(reasons.front().first) : std::nullopt;
    server.hub.send(to_json(msg::ScriptSync{"done", downloaded, updated, skipped, failed, error}));
    log_line("scripts: sync done ({} new, {} updated, {} kept, {} failed)", downloaded, updated, skipped, failed);
  } else {
    server.hub.send(to_json(msg::ScriptSync{.status = "offline", .error = counts.error()}));
    log_line("scripts: sync offline: {}", counts.error());
  }
  wake_scripts_thread(server);
}

/// The fetch under way, or a new one that the caller is to run.
std::pair<std::shared_ptr<CatalogueFetch>, bool> join_catalogue_fetch(ServerState& server, RequestId id) {
  auto fetch = server.catalogue_fetch.lock();
  if (*fetch == nullptr) {
    // Whole before it is shared, so that a panic leaves no fetch that nobody runs and others wait for.
    auto fresh = std::make_shared<CatalogueFetch>();
    fresh->ids.push_back(id);
    *fetch = fresh;
    return {std::move(fresh), true};
  }
  if (std::ranges::find((*fetch)->ids, id) == (*fetch)->ids.end()) (*fetch)->ids.push_back(id);
  return {*fetch, false};
}

void run_catalogue_fetch(ServerState& server, const std::shared_ptr<CatalogueFetch>& fetch) {
  // A panic leaves the fetch to nobody: who waits for it is told so, which takes no memory, and who asks next begins
  // anew.
  const ScopeFail abandoned([&] {
    {
      auto shared = server.catalogue_fetch.lock();
      if (*shared == fetch) *shared = nullptr;
      if (!fetch->result) fetch->result = std::move(fetch->panicked);
    }
    server.catalogue_fetched.notify_all();
  });
  Result<Catalogue> catalogue = fail("network: the catalogue fetch panicked; see the server output");
  run_guarded([&] { catalogue = fetch_catalogue(catalogue_url(), server.proxy.copy()); });
  std::vector<RequestId> ids;
  {
    auto shared = server.catalogue_fetch.lock();
    *shared = nullptr;  // Who asks from now on gets a fresh one.
    ids = std::move(fetch->ids);
  }
  // A panic leaves unsent what it had not come to, but those who wait for the fetch are told all the same.
  run_guarded([&] {
    if (catalogue) server.online_scripts.replace(*catalogue);
    for (const RequestId id : ids) {
      server.hub.send(to_json(catalogue ? msg::OnlineScripts{.id = id, .scripts = shown_to_clients(*catalogue)}
                                        : msg::OnlineScripts{.id = id, .error = catalogue.error()}));
    }
  });
  // Only now, so that a synchronisation's own messages come after these.
  {
    const auto shared = server.catalogue_fetch.lock();
    fetch->result = std::move(catalogue);
  }
  server.catalogue_fetched.notify_all();
}

void catalogue_thread(ServerState& server) {
  const Result<Catalogue> catalogue = fetch_online_scripts(server);
  if (!catalogue) log_line("scripts: catalogue unavailable: {}", catalogue.error());
}

}  // namespace

void start_library_threads(ServerState& server) {
  // The first scan is not left to the thread, so that the first client's greeting has the scripts.
  LibraryScanner scanner(server.scripts_folder);
  const std::vector<LibraryEntry> entries = scanner.scan_library_scripts();
  publish_scripts(server, entries);
  const auto listing = std::make_shared<ScriptsListing>(server, std::move(scanner), entries);
  server.scripts_listing = server.chores.add([listing] { return listing->list(); }, Clock::now() + RESCAN_PERIOD);
  if (entries.empty()) return start_script_sync(server);
  const Result<void> started = try_spawn_thread("catalogue", [&server] { catalogue_thread(server); });
  if (!started) log_line("scripts: catalogue unavailable: {}", started.error());
}

void wake_scripts_thread(ServerState& server) {
  if (server.scripts_listing) server.chores.hasten(*server.scripts_listing);
}

Result<Catalogue> fetch_online_scripts(ServerState& server, RequestId id) {
  const auto [fetch, starts] = join_catalogue_fetch(server, id);
  if (starts) run_catalogue_fetch(server, fetch);
  auto shared = server.catalogue_fetch.lock();
  shared.wait(server.catalogue_fetched, [&] { return fetch->result.has_value(); });
  return *fetch->result;
}

void request_online_scripts(ServerState& server, RequestId id) {
  const auto [fetch, starts] = join_catalogue_fetch(server, id);
  if (!starts) return;
  // Without a thread of its own, the client waits for it.
  const Result<void> started = try_spawn_thread("catalogue", [&server, fetch] { run_catalogue_fetch(server, fetch); });
  if (!started) run_catalogue_fetch(server, fetch);
}

void start_script_sync(ServerState& server) {
  if (server.sync_running.exchange(true)) return;
  const Result<void> started = try_spawn_thread("script-sync", [&server] { script_sync_thread(server); });
  if (started) return;
  server.sync_running = false;
  const std::string error = fmt::format("the synchronisation could not start: {}", started.error());
  server.hub.send(to_json(msg::ScriptSync{.status = "started"}));
  server.hub.send(to_json(msg::ScriptSync{.status = "offline", .error = error}));
  log_line("scripts: sync offline: {}", error);
}

}  // namespace korvane
