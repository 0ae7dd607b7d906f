// The commands that production runs on a device, with or without a workspace.
#include <fmt/format.h>

#include "core/log.h"
#include "server/commands/handlers.h"
#include "server/state.h"
#include "workspace/drivers/maintenance.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

/// Why the device may not be worked on now; none when it may.
std::optional<std::string> device_busy_refusal(const ServerState& server, const std::string& serial) {
  // Several workspaces may have the same device, so an idle one does not end the search. With two
  // on one serial, the first idle and the second capturing, the second one's refusal is returned.
  // A serial that no workspace has gives none.
  for (const auto& workspace : server.registry.all()) {
    if (workspace->device_serial() != serial) continue;
    // Asked before the capture, so a workspace in both states is reported as updating.
    if (workspace->firmware_running) return "The device is being updated. Try again once the update has finished.";
    if (workspace->is_capturing()) return "The device is capturing. Try again once the capture has finished.";
  }
  return std::nullopt;
}

}  // namespace

void handle(Session& session, const cmd::SetDeviceSerial& command) {
  // Checked before the job is made, so a busy device is not touched; the refusal text becomes the
  // reply's error.
  if (const auto refusal = device_busy_refusal(session.server(), command.serial)) {
    session.reply(msg::DeviceSerialSet{.id = command.id, .serial = command.serial, .error = refusal});
    return;
  }
  // Logged ahead of the job, so the attempt is on record even if the job panics.
  log_line("production: serial {} -> {}", command.serial, command.new_serial);
  session.reply_from([&] { return set_device_serial_job(command); },
                     msg::DeviceSerialSet{.id = command.id, .error = "the serial number task panicked."});
}

void handle(Session& session, const cmd::FtdiReset& command) {
  // A refused reset returns before the log line below, which therefore stands only for resets that
  // went on to the job.
  if (const auto refusal = device_busy_refusal(session.server(), command.serial)) {
    session.reply(msg::FtdiResetDone{.id = command.id, .error = refusal});
    return;
  }
  log_line("production: ftdi reset {} groups [{}] held {}", command.serial, fmt::join(command.groups, ", "),
           command.held);
  session.reply_from([&] { return ftdi_reset_job(command); },
                     msg::FtdiResetDone{.id = command.id, .error = "the FTDI reset task panicked."});
}

}  // namespace korvane
