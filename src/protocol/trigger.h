// Triggers as the client describes them. Their words are kept as given; starting a capture gives them meaning.
#pragma once

#include <variant>

#include "protocol/message.h"

namespace korvane {

/// One step of a multi-step trigger.
struct TrigStepDesc {
  std::vector<std::string> cells;  ///< One per channel: "0", "1", "rise", "fall", or any other text for any level.
  std::optional<double> t_min;     ///< In seconds.
  std::optional<double> t_max;     ///< In seconds.

  bool operator==(const TrigStepDesc&) const = default;
};
KORVANE_RECORD(TrigStepDesc, cells, t_min, t_max);

/// The condition that one trigger engine waits for.
struct TriggerDefDesc {
  /// No condition.
  struct None {
    bool operator==(const None&) const = default;
  };

  /// An edge on one channel.
  struct Edge {
    Channel channel = 0;
    std::string edge;  ///< "falling", else rising.

    bool operator==(const Edge&) const = default;
  };

  /// A logic condition on some channels.
  struct Logic {
    std::vector<Channel> channels;

    bool operator==(const Logic&) const = default;
  };

  /// A pulse of bounded width on one channel.
  struct Pulse {
    Channel channel = 0;
    std::string polarity;             ///< "low", else high.
    std::optional<double> min_width;  ///< In seconds.
    std::optional<double> max_width;  ///< In seconds.

    bool operator==(const Pulse&) const = default;
  };

  /// A sequence of steps over all channels.
  struct Steps {
    std::vector<TrigStepDesc> steps;

    bool operator==(const Steps&) const = default;
  };

  /// An edge on the external trigger input.
  struct Ext {
    std::string edge;       ///< "falling", else rising.
    std::string impedance;  ///< "50ohm", else 100 kilohms.

    bool operator==(const Ext&) const = default;
  };

  std::variant<None, Edge, Logic, Pulse, Steps, Ext> kind;

  bool operator==(const TriggerDefDesc&) const = default;
};
KORVANE_RECORD(TriggerDefDesc::None);
KORVANE_RECORD(TriggerDefDesc::Edge, channel, edge);
KORVANE_RECORD(TriggerDefDesc::Logic, channels);
KORVANE_RECORD(TriggerDefDesc::Pulse, channel, polarity, min_width, max_width);
KORVANE_RECORD(TriggerDefDesc::Steps, steps);
KORVANE_RECORD(TriggerDefDesc::Ext, edge, impedance);
KORVANE_TAGGED(TriggerDefDesc, kind);

/// The conditions of the two trigger engines, and how they combine.
struct TriggerRequest {
  TriggerDefDesc trig_a;
  TriggerDefDesc trig_b;
  std::string sequence;  ///< "a_then_b", "b_then_a", "a_and_b", else A or B.
  float position = 0;    ///< The share of the samples that lies before the trigger, from 0 to 0.9.
  std::string mode;      ///< "normal", else single.

  bool operator==(const TriggerRequest&) const = default;
};
KORVANE_RECORD(TriggerRequest, trig_a, trig_b, sequence, position, defaulted(mode));

}  // namespace korvane
