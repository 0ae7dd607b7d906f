/*
 * Answers what a workspace's device is called and which channels it has, for each of the three
 * sources a workspace can be bound to. For demo models and live devices the answers come from the
 * model or the serial, while a file's origin gives back what was stored in it. A live device is
 * not queried here, so the answers do not depend on its being plugged in.
 */
#include "workspace/device_source.h"

#include "core/overloaded.h"
#include "device/demo.h"
#include "device/probes.h"

namespace korvane {
namespace {

// Shared by the function that makes a key and the one that takes it apart, which have to agree.
constexpr std::string_view LIVE_KEY_PREFIX = "hw:";

std::string numbered_channel(std::size_t channel) { return fmt::format("CH{}", channel + 1); }

}  // namespace

std::string device_key(const DeviceSource& source) {
  return std::visit(Overloaded{[](const DemoModel* demo) { return std::string(demo->id); },
                               [](const LiveDevice& device) { return std::string(LIVE_KEY_PREFIX) + device.serial; },
                               [](const FileOrigin& origin) { return origin.device_key; }},
                    source);
}

// The key hw:123 gives 123. A bare prefix gives an empty serial, not none.
std::optional<std::string> serial_in_key(std::string_view device_key) {
  if (!device_key.starts_with(LIVE_KEY_PREFIX)) return std::nullopt;
  return std::string(device_key.substr(LIVE_KEY_PREFIX.size()));
}

std::string device_name(const DeviceSource& source) {
  return std::visit(
      Overloaded{[](const DemoModel* demo) { return std::string(demo->display_name); },
                 [](const LiveDevice& device) { return fmt::format("{} (sn {})", device.model_name, device.serial); },
                 [](const FileOrigin& origin) { return origin.device_name; }},
      source);
}

std::vector<ChannelDesc> channel_descs(const DeviceSource& source) {
  return std::visit(Overloaded{[](const DemoModel* demo) { return demo_channel_list(*demo); },
                               [](const LiveDevice& device) {
                                 return default_channel_descs(0, DeviceModel::assumed_for(device.serial).channel_count);
                               },
                               [](const FileOrigin& origin) { return origin.channels; }},
                    source);
}

std::string channel_name(const DeviceSource& source, Channel channel) {
  const auto* origin = std::get_if<FileOrigin>(&source);
  // A channel past the file's list falls through to a plain number, since a file does not count as
  // having probes.
  if (origin != nullptr && channel < origin->channels.size()) return origin->channels[channel].name;
  const bool on_probes = std::visit(
      Overloaded{[](const DemoModel* demo) { return model_of(*demo).family == DeviceFamily::tk800; },
                 [](const LiveDevice& device) { return family_from_serial(device.serial) == DeviceFamily::tk800; },
                 [](const FileOrigin&) { return false; }},
      source);
  return on_probes ? probe_channel_label(channel) : numbered_channel(channel);
}

bool has_room_for(const LiveDevice& device, const FileOrigin& origin) {
  return DeviceModel::assumed_for(device.serial).channel_count >= origin.channels.size();
}

std::vector<ChannelDesc> default_channel_descs(std::size_t from, std::size_t to) {
  std::vector<ChannelDesc> channels;
  // From 2 to 4 gives CH3 and CH4, and an empty range gives no channels. The colour goes by the
  // channel's own index and wraps around at the end of the palette, so a channel gets the same
  // colour whatever the range starts with.
  for (std::size_t channel = from; channel < to; ++channel) {
    channels.push_back({.name = numbered_channel(channel),
                        .color = std::string(DEFAULT_CHANNEL_COLORS[channel % std::size(DEFAULT_CHANNEL_COLORS)]),
                        .ch_label = numbered_channel(channel)});
  }
  return channels;
}

// For a prefixed id just the d is dropped, so tkd with a suffix looks up tk with the same suffix.
// Other ids, such as rv40, are looked up as they are. Each demo id has to resolve to a known
// model, as the result is a reference.
const DeviceModel& model_of(const DemoModel& demo) {
  constexpr std::string_view TK800_DEMO_PREFIX = "tkd";
  if (!demo.id.starts_with(TK800_DEMO_PREFIX)) return *DeviceModel::from_id(demo.id);
  return *DeviceModel::from_id(fmt::format("tk{}", demo.id.substr(TK800_DEMO_PREFIX.size())));
}

}  // namespace korvane
