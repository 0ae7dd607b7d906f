/*
 * Compares the connected devices with the origin of a workspace's file, first by exact serial and
 * then by device family. A device with the same serial is attached and the binding is noted. One
 * that merely shares the family is only broadcast to the workspace as an offer.
 */
#include "server/attachment.h"

#include "server/live_devices.h"
#include "server/state.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

std::optional<msg::DeviceOffer> find_offer(const ServerState& server, const FileOrigin& origin) {
  const std::optional<DeviceFamily> family = origin.serial.and_then(family_from_serial);
  if (!family) return std::nullopt;
  for (const HwDeviceRow& row : server.live_devices.copy()) {
    // `family` holds a value here, so a row whose serial yields no family compares unequal and is
    // skipped as well.
    if (family_from_serial(row.serial) != family || !has_room_for({row.serial}, origin)) continue;
    return msg::DeviceOffer{.captured_on = origin.device_name, .serial = row.serial, .description = row.description};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LiveDevice> find_own_device(const ServerState& server, const FileOrigin& origin) {
  const auto row = origin.serial ? find_live_device(server, *origin.serial) : std::nullopt;
  if (!row || !has_room_for({row->serial}, origin)) return std::nullopt;
  return LiveDevice{row->serial, row->description};
}

void attach_or_offer_device(ServerState& server, const std::shared_ptr<Workspace>& workspace) {
  const std::optional<FileOrigin> origin = workspace->file_origin();
  // A load still running ends the attempt here, before either search, so this call neither
  // attaches nor offers.
  if (!origin || workspace->load_gate.is_loading()) return;
  if (const auto device = find_own_device(server, *origin)) {
    workspace->attach_device(*device);
    note_device_binding(server, workspace);
  } else if (const auto offer = find_offer(server, *origin)) {
    workspace->broadcast(to_json(*offer));
  }
}

}  // namespace korvane
