// Views of the channels' signals.
#pragma once

#include "protocol/message.h"

namespace korvane {

namespace cmd {

/// Asks for one row of display cells per channel. Answered with a binary frame.
struct Tile {
  RequestId id = 0;
  double first = 0;         ///< The sample at the left edge of column 0.
  double spp = 0;           ///< Samples per column.
  std::uint32_t width = 0;  ///< In columns, at most 8192.
  std::vector<Channel> channels;
  bool generator = false;              ///< The channels are generation rows.
  std::optional<Sample> replay_until;  ///< Generation rows are drawn repeated up to this sample.
};
KORVANE_RECORD(Tile, id, first, spp, width, channels, defaulted(generator), defaulted(replay_until));

/// Looks for the nearest transition of a channel. Answered with `next_transition`.
struct NextTransition {
  RequestId id = 0;
  Channel channel = 0;
  Sample from = 0;
  std::int8_t dir = 0;     ///< Backwards when negative.
  bool generator = false;  ///< The channel is a generation row.
};
KORVANE_RECORD(NextTransition, id, channel, from, dir, defaulted(generator));

/// Estimates a channel's baud rate. Answered with `baud_detect`.
struct DetectBaud {
  RequestId id = 0;
  Channel channel = 0;
};
KORVANE_RECORD(DetectBaud, id, channel);

/// Asks for a channel's transitions in a window. Answered with a binary frame.
struct Transitions {
  RequestId id = 0;
  Channel channel = 0;
  Sample from = 0;
  Sample to = 0;                     ///< Not included.
  std::optional<std::uint32_t> max;  ///< The server sends at most 1,000,000.
  bool generator = false;            ///< The channel is a generation row.
};
KORVANE_RECORD(Transitions, id, channel, from, to, defaulted(max), defaulted(generator));

}  // namespace cmd

namespace msg {

/// Answers `next_transition`.
struct NextTransition {
  RequestId id = 0;
  std::optional<Sample> sample;
};
KORVANE_MESSAGE(NextTransition, id, sample);

/// Answers `detect_baud`. Both rates are 0 when there is nothing to go by.
struct BaudDetect {
  RequestId id = 0;
  double real = 0;     ///< The estimate, in bits per second.
  double nearest = 0;  ///< The standard rate nearest to it.
};
KORVANE_MESSAGE(BaudDetect, id, real, nearest);

}  // namespace msg
}  // namespace korvane
