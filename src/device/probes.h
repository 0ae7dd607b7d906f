// A TK800's channels come in through probes. Its ports are lettered from A.
#pragma once

#include <string>

#include <fmt/core.h>

#include "core/sample.h"

namespace korvane {

inline constexpr std::size_t CHANNELS_PER_PROBE = 9;

inline char probe_letter(std::size_t port) { return static_cast<char>('A' + port); }

/// "Probe A"
inline std::string probe_label(std::size_t port) { return fmt::format("Probe {}", probe_letter(port)); }

/// "CH A1" to "CH A9", then "CH B1".
inline std::string probe_channel_label(Channel channel) {
  return fmt::format("CH {}{}", probe_letter(channel / CHANNELS_PER_PROBE), channel % CHANNELS_PER_PROBE + 1);
}

}  // namespace korvane
