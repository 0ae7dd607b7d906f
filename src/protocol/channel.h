// How a channel is shown.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// One channel of a workspace.
struct ChannelDesc {
  std::string name;
  std::string color;     ///< "#" and six hexadecimal digits.
  std::string ch_label;  ///< The user's label.

  bool operator==(const ChannelDesc&) const = default;
};
KORVANE_RECORD(ChannelDesc, name, color, ch_label);

}  // namespace korvane
