// The shape of a TK800: one to three groups of 18 channels, each with a USB bridge and two probe ports.
//
// Channel groups count up from channel 0. Bridges count the other way, and so do the group records of the
// configuration and of the status: bridge 0 carries the highest channels.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.h"
#include "device/family.h"
#include "device/probes.h"

namespace korvane::tk800 {

inline constexpr std::size_t BANK_CHANNELS = CHANNELS_PER_PROBE;  ///< A bank is the channels of one probe port.
inline constexpr std::size_t GROUP_BANKS = 2;
inline constexpr std::size_t GROUP_CHANNELS = GROUP_BANKS * BANK_CHANNELS;

/// The bridge of a channel group, and equally the channel group of a bridge.
constexpr std::size_t mirrored(std::size_t index, std::size_t group_count) { return group_count - 1 - index; }

constexpr std::size_t first_channel_of(std::size_t bridge, std::size_t group_count) {
  return mirrored(bridge, group_count) * GROUP_CHANNELS;
}

/// How many groups the model with this serial has.
inline Result<std::size_t> tk800_group_count(std::string_view serial) {
  const DeviceModel* model = DeviceModel::from_serial(serial);
  if (model == nullptr || model->family != DeviceFamily::tk800) {
    return fail("unknown TK800 model for serial {}", serial);
  }
  return model->channel_count / GROUP_CHANNELS;
}

}  // namespace korvane::tk800
