// Capturing, and what a device can do.
#include "server/commands/handlers.h"
#include "server/live_devices.h"
#include "workspace/drivers/device_info.h"
#include "workspace/workspace.h"

namespace korvane {

void handle(Session& session, const cmd::StartCapture& command) {
  Workspace& workspace = *session.workspace();
  // Checked before the workspace is asked to start, so a capture refused for an update never
  // reaches `start_capture`.
  if (is_updated_elsewhere(session.server(), workspace)) return workspace.refuse_capture_during_update();
  workspace.start_capture(command.request, command.samples, command.sample_rate);
}

void handle(Session& session, const cmd::StopCapture&) { session.workspace()->stop_capture(); }

void handle(Session& session, const cmd::DeviceCapabilities& command) {
  session.reply(device_capabilities(command.id, command.device));
}

// The second argument is the answer for a read that panics. It carries the same request id, so the
// client can still tell which request failed.
void handle(Session& session, const cmd::DeviceInfo& command) {
  session.reply_from([&] { return session.workspace()->device_info(command.id); },
                     msg::DeviceInfo{.id = command.id, .error = "the device read task panicked."});
}

}  // namespace korvane
