// What a workspace is bound to, and what follows from that.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/record.h"
#include "core/sample.h"
#include "device/family.h"
#include "protocol/channel.h"

namespace korvane {

struct DemoModel;

/// A real device, whether or not it is plugged in.
struct LiveDevice {
  std::string serial;
  std::string model_name;
};

/// The device that a workspace file was captured on.
struct FileOrigin {
  std::string device_key;
  std::string device_name;
  std::optional<std::string> serial;
  std::vector<ChannelDesc> channels;
};
KORVANE_RECORD(FileOrigin, device_key, device_name, serial, channels);

using DeviceSource = std::variant<const DemoModel*, LiveDevice, FileOrigin>;

/// What clients name the device by: a demo id, or "hw:" and a serial.
std::string device_key(const DeviceSource& source);
/// The serial in a live device's key.
std::optional<std::string> serial_in_key(std::string_view device_key);

std::string device_name(const DeviceSource& source);
std::vector<ChannelDesc> channel_descs(const DeviceSource& source);
/// What logs and exports call a channel.
std::string channel_name(const DeviceSource& source, Channel channel);

/// Whether the device has as many channels as the file. Bound to one with fewer, the workspace would lose the rest.
bool has_room_for(const LiveDevice& device, const FileOrigin& origin);

/// "CH1", "CH2", ... in the default colours, for the channels from `from` up to `to`.
std::vector<ChannelDesc> default_channel_descs(std::size_t from, std::size_t to);

/// The real model that a demo device stands in for.
const DeviceModel& model_of(const DemoModel& demo);

}  // namespace korvane
