/*
 * Polls for connected devices as one of the server's chores. When the list changes it is logged
 * and stored in the server state, the booting flag of each open workspace is refreshed from it,
 * and the list goes out through the hub before devices are attached or offered. A workspace that
 * is bound between two changes reads its flag from the stored list instead. The last function only
 * compares workspaces and touches no list.
 */
#include "server/live_devices.h"

#include "core/log.h"
#include "core/panic.h"
#include "core/platform/process.h"
#include "core/thread.h"
#include "device-hw/listing.h"
#include "device/probes.h"
#include "server/attachment.h"
#include "server/state.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr auto POLL_PERIOD = 500ms;

std::string describe_probes(const HwDeviceRow& row) {
  std::string text = row.probes.empty() ? "" : " probes:";
  for (std::size_t port = 0; port < row.probes.size(); ++port) {
    const std::optional<ProbeModel> probe = row.probes[port];
    text +=
        probe ? fmt::format(" {}:{}", probe_letter(port), to_string(*probe)) : fmt::format(" {}-", probe_letter(port));
  }
  return text;
}

void update_booting_flag(ServerState& server, Workspace& workspace) {
  const std::optional<std::string> serial = workspace.device_serial();
  // Without a bound device the flag keeps the value it had.
  if (!serial) return;
  // Stored under the list's lock, so that an older list never has the last word.
  const auto rows = server.live_devices.lock();
  const HwDeviceRow* row = find_device_row(*rows, *serial);
  // A device that is missing from the list counts as not booting.
  workspace.device_booting = row != nullptr && row->booting;
}

void publish(ServerState& server, const DeviceRows& rows) {
  for (const HwDeviceRow& row : rows) {
    log_line("hw: {} ({}) [{}]{}{}", row.serial, row.description, row.model, describe_probes(row),
             row.booting ? " booting" : "");
  }
  server.live_devices.replace(rows);
  // The flags first: a client may capture as soon as it hears that its device has started.
  for (const auto& workspace : server.registry.all()) update_booting_flag(server, *workspace);
  server.hub.send(hw_devices_message(rows));
  for (const auto& workspace : server.registry.all()) attach_or_offer_device(server, workspace);
}

/// Lists the connected devices, and publishes the list when it differs from the last.
class DeviceListing {
 public:
  explicit DeviceListing(ServerState& server) : server_(server) {}

  Clock::time_point list() {
    std::optional<DeviceRows> rows = list_connected_devices(published_.value_or(DeviceRows()));
    // A listing that gave nothing is skipped, and the last list stands. The first list is
    // published even when it is empty, because an empty list differs from none.
    if (rows && rows != published_) {
      published_ = std::move(rows);
      publish(server_, *published_);
    }
    // Counted from the end of the listing, so a slow one puts off the next instead of overlapping
    // it.
    return Clock::now() + POLL_PERIOD;
  }

 private:
  ServerState& server_;
  std::optional<DeviceRows> published_;
};

}  // namespace

void start_hotplug(ServerState& server) {
  if (const auto simulated = env_value("KORVANE_HW_SIMULATE")) {
    // Simulated devices are published once, and nothing is polled after that.
    return publish(server, parse_simulated_devices(*simulated));
  }
  log_bridge_libraries();
  const auto listing = std::make_shared<DeviceListing>(server);
  // The chore's copy of the pointer keeps the listing, and with it the last published rows, alive
  // between runs.
  server.chores.add([listing] { return listing->list(); });
}

void note_device_binding(ServerState& server, const std::shared_ptr<Workspace>& workspace) {
  update_booting_flag(server, *workspace);
  if (!workspace->take_firmware_check()) return;
  // The thread holds the workspace by shared pointer, so it outlives a close during the check.
  const Result<void> started =
      try_spawn_thread("firmware-check", [workspace] { workspace->broadcast(to_json(workspace->firmware_status(0))); });
  // A client may still ask for the check.
  if (!started) workspace->log("firmware check skipped: {}", started.error());
}

bool is_updated_elsewhere(const ServerState& server, const Workspace& workspace) {
  const std::optional<std::string> serial = workspace.device_serial();
  // The serial must exist first: two workspaces without a device would otherwise compare equal.
  return serial && std::ranges::any_of(server.registry.all(), [&](const std::shared_ptr<Workspace>& other) {
           return other.get() != &workspace && other->firmware_running && other->device_serial() == serial;
         });
}

}  // namespace korvane
