// Binding a workspace that came from a file to a connected device.
#include "workspace/workspace.h"

namespace korvane {

std::optional<FileOrigin> Workspace::file_origin() const {
  const auto source = source_.lock();
  if (const auto* origin = std::get_if<FileOrigin>(&*source)) return *origin;
  return std::nullopt;
}

// Does nothing unless the source is still a file's and the device has room for its channels. Check
// and replacement share one lock, so of two devices attached at once, the second finds the source
// already live and is turned away.
void Workspace::attach_device(const LiveDevice& device) {
  {
    const auto source = source_.lock();
    const auto* origin = std::get_if<FileOrigin>(&*source);
    if (origin == nullptr || !has_room_for(device, *origin)) return;
    *source = device;
  }
  const msg::DeviceAttached message = {.device = device_key(), .device_name = device_name(), .channels = channels()};
  const bool rows_added = generation_.lock()->add_missing_rows(message.channels.size());
  log("device attached: {}", message.device_name);
  broadcast(to_json(message));
  // Goes out after the device message, which tells the channels.
  if (rows_added) publish_generation();
}

}  // namespace korvane
