#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/broadcast.h"
#include "core/chores.h"
#include "core/clock.h"
#include "core/folders.h"
#include "core/locked.h"
#include "net/proxy.h"
#include "protocol/devices.h"
#include "protocol/reports.h"
#include "protocol/scripts.h"
#include "protocol/settings.h"
#include "script/library/operations.h"
#include "server/registry.h"

namespace korvane {

inline constexpr std::uint64_t MEBIBYTE = 1 << 20;

struct AutosaveSettings {
  bool enabled = false;
  std::chrono::seconds interval = 300s;
  std::uint64_t max_bytes = 512 * MEBIBYTE;
};

/// One transfer of the catalogue. Whoever asks while it runs is answered by it.
struct CatalogueFetch {
  std::vector<RequestId> ids;  ///< Each is answered once.
  std::optional<Result<std::vector<OnlineScript>>> result;
  /// The result of a fetch whose runner panicked, made with it so that giving it takes no memory.
  Result<std::vector<OnlineScript>> panicked = fail("network: the catalogue fetch panicked; see the server output");
};

/// What all sessions and background threads share. It lives until the process ends, so they keep plain references.
/// A member is locked alone, and only to copy or change it.
struct ServerState {
  /// Carries events to every session.
  Broadcast hub{64};
  Registry registry;
  /// What comes round every so often: the devices' listing, the scripts folder's, autosaves, and the memory's release.
  Chores chores;

  // Devices.
  Locked<std::vector<HwDeviceRow>> live_devices;

  // The script library.
  const Path scripts_folder = scripts_dir();
  const std::optional<Path> vscode_path = find_vscode();
  Locked<std::vector<LibraryScript>> scripts;
  /// The chore that lists the scripts folder, set at the start before anything may ask it to look again.
  std::optional<Chores::Id> scripts_listing;
  Locked<std::vector<OnlineScript>> online_scripts;         ///< The catalogue as it was last fetched.
  Locked<std::shared_ptr<CatalogueFetch>> catalogue_fetch;  ///< The one under way, if any.
  std::condition_variable catalogue_fetched;
  std::atomic<bool> sync_running = false;
  Locked<ProxySettings> proxy;

  // Autosave.
  const Path autosave_folder = autosave_dir();
  Locked<AutosaveSettings> autosave;
  Locked<std::vector<AutosaveEntry>> recovered;
  /// The autosave that each open workspace was recovered from, by workspace id, resolved. It stays on the disk while
  /// it may be the only copy of that work: until the workspace is saved, autosaved anew or closed.
  Locked<std::map<std::uint64_t, Path>> recovering;

  // Crashes.
  const Path logs_folder = logs_dir();
  Locked<std::vector<CrashEntry>> pending_crashes;
};

/// The connected device with this serial number.
std::optional<HwDeviceRow> find_live_device(const ServerState& server, std::string_view serial);

Path autosave_path(const Path& folder, std::uint64_t workspace_id);

// The messages that show this state: in a session's greeting, and through the hub after each change.

std::string hw_devices_message(std::vector<HwDeviceRow> devices, std::optional<RequestId> id = std::nullopt);
std::string scripts_message(const ServerState& server, std::vector<LibraryScript> scripts);
std::string autosave_state_message(const ServerState& server);
std::string proxy_state_message(const ServerState& server);
std::string crash_state_message(const ServerState& server);

}  // namespace korvane
