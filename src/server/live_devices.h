// The connected devices, and the workspaces that are bound to them.
#pragma once

#include <memory>

namespace korvane {

struct ServerState;
class Workspace;

/// Has the server's chores list the devices twice a second, and publish the list whenever it has changed.
void start_hotplug(ServerState& server);

/// For a workspace that may just have been bound to a live device: tells it whether that is still starting, and has
/// its firmware checked in the background if it never was.
void note_device_binding(ServerState& server, const std::shared_ptr<Workspace>& workspace);

/// Whether another open workspace is updating the firmware of this one's device.
bool is_updated_elsewhere(const ServerState& server, const Workspace& workspace);

}  // namespace korvane
