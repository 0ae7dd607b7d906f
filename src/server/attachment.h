// Finding a connected device for a workspace that came from a file.
#pragma once

#include <memory>

#include "workspace/device_source.h"

namespace korvane {

struct ServerState;
class Workspace;

/// The device that the file was captured on, if it is connected.
std::optional<LiveDevice> find_own_device(const ServerState& server, const FileOrigin& origin);

/// Attaches that device, or else offers the workspace's clients the first of its family that has enough channels.
/// Does nothing for a workspace that has a device, or whose load is still running.
void attach_or_offer_device(ServerState& server, const std::shared_ptr<Workspace>& workspace);

}  // namespace korvane
