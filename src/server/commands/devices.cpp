// The connected devices, their firmware and their maintenance.
#include "core/thread_pool.h"
#include "server/commands/handlers.h"
#include "server/live_devices.h"
#include "server/state.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

/// The flag is raised before the others' are read, so two workspaces never both get the device.
bool claim_update(const ServerState& server, Workspace& workspace) {
  // The exchange raises the flag and returns its old value in one step. If it was up already, the
  // flag belongs to the running update and must not be lowered here.
  if (workspace.firmware_running.exchange(true)) return false;
  // When two workspaces claim the device at the same moment, each may see the other's flag, and
  // then both are refused.
  if (!is_updated_elsewhere(server, workspace)) return true;
  workspace.firmware_running = false;
  return false;
}

}  // namespace

void handle(Session& session, const cmd::ListDevices& command) {
  session.reply_text(hw_devices_message(session.server().live_devices.copy(), command.id));
}

void handle(Session& session, const cmd::FirmwareStatus& command) {
  session.reply_from([&] { return session.workspace()->firmware_status(command.id); },
                     msg::FirmwareStatus{.id = command.id, .error = "the firmware check task panicked."});
}

void handle(Session& session, const cmd::UpdateFirmware& command) {
  const std::shared_ptr<Workspace>& workspace = session.workspace();
  if (claim_update(session.server(), *workspace)) {
    // The job may outlive both this handler and the session, so it holds the workspace by shared
    // pointer and its own copy of the command.
    const Result<void> started =
        blocking_pool().run([workspace, command] { workspace->update_firmware(command.force); });
    if (started) return;
    // The job will not run, so nothing else would lower the flag, and every later update of this
    // workspace would be refused.
    workspace->firmware_running = false;
    workspace->log("firmware update failed: {}", started.error());
    workspace->broadcast(to_json(msg::FirmwareDone{.error = started.error()}));
  } else {
    workspace->broadcast(to_json(msg::FirmwareDone{.error = "an update of this device is already running."}));
  }
}

}  // namespace korvane
