/*
 * Turns the shared server state into the JSON messages that clients see, and looks up single
 * devices in it. The message builders copy what they need out of the locked members and serialise
 * the copies, so no lock is held during `to_json`. The device and script lists come from the
 * caller instead, and are moved into the message.
 */
#include "server/state.h"

#include "core/find.h"
#include "core/text.h"
#include "device/demo.h"

namespace korvane {
namespace {

// For display only: a path that is not valid Unicode loses characters here, so the text may not
// lead back to it.
std::string as_text(const Path& path) { return to_utf8_lossy(path.native()); }

}  // namespace

std::optional<HwDeviceRow> find_live_device(const ServerState& server, std::string_view serial) {
  const auto devices = server.live_devices.lock();
  const HwDeviceRow* row = find_by(*devices, &HwDeviceRow::serial, serial);
  // `row` points into the locked vector, so the row is copied out before `devices` unlocks on
  // return.
  return row != nullptr ? std::optional(*row) : std::nullopt;
}

// Depends on nothing but its arguments: workspace 7 gives `ws-7.korv` in the folder, each time.
Path autosave_path(const Path& folder, std::uint64_t workspace_id) {
  return folder / fmt::format("ws-{}.korv", workspace_id);
}

std::string hw_devices_message(std::vector<HwDeviceRow> devices, std::optional<RequestId> id) {
  msg::HwDevices message = {.id = id, .devices = std::move(devices), .monitor_active = true};
  // Demo models go in on every call, even when `devices` is empty.
  for (const DemoModel& model : demo_models()) message.demo.emplace_back(model.id);
  return to_json(message);
}

std::string scripts_message(const ServerState& server, std::vector<LibraryScript> scripts) {
  return to_json(msg::Scripts{.scripts = std::move(scripts),
                              .library_dir = as_text(server.scripts_folder),
                              .library_dir_pinned = scripts_dir_pinned(),
                              .vscode_path = server.vscode_path.transform(as_text)});
}

std::string autosave_state_message(const ServerState& server) {
  // One copy, so that the three settings belong together even if another thread changes them
  // meanwhile.
  const AutosaveSettings settings = server.autosave.copy();
  // The division drops any part of a MiB: 1.5 MiB is shown as 1, and less than one as 0.
  return to_json(msg::AutosaveState{.enabled = settings.enabled,
                                    .interval_s = static_cast<std::uint32_t>(settings.interval.count()),
                                    .max_mb = static_cast<std::uint32_t>(settings.max_bytes / MEBIBYTE),
                                    .dir = as_text(server.autosave_folder),
                                    .recovered = server.recovered.copy()});
}

std::string proxy_state_message(const ServerState& server) {
  const ProxySettings settings = server.proxy.copy();
  const ResolvedProxy resolved = resolve_proxy(settings);
  // The password itself stays out of the message; clients learn only whether one is set.
  return to_json(msg::ProxyState{.mode = settings.mode,
                                 .host = settings.host,
                                 .port = settings.port,
                                 .user = settings.user,
                                 .has_password = !settings.password.empty(),
                                 .effective = resolved.effective,
                                 .note = resolved.note});
}

std::string crash_state_message(const ServerState& server) {
  return to_json(msg::CrashState{.crashes = server.pending_crashes.copy(), .log_dir = as_text(server.logs_folder)});
}

}  // namespace korvane
