// The overlay: levels that the user draws over channels before applying them.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// What an overlay row holds from one sample on.
struct OverlayEdge {
  Sample sample = 0;
  std::string level;  ///< "high", "low" or "clear".

  bool operator==(const OverlayEdge&) const = default;
};
KORVANE_RECORD(OverlayEdge, sample, level);

/// An overlay row that has edges.
struct OverlayChannel {
  Channel channel = 0;
  std::vector<OverlayEdge> edges;
  bool generator = false;  ///< The channel is a generation row.

  bool operator==(const OverlayChannel&) const = default;
};
KORVANE_RECORD(OverlayChannel, channel, edges, generator);

namespace cmd {

/// Opens an overlay.
struct StartOverlay {};
KORVANE_RECORD(StartOverlay);

/// Closes the overlay without applying it.
struct DiscardOverlay {};
KORVANE_RECORD(DiscardOverlay);

/// Writes the overlay into the channels. The workspace is busy until `io_done`.
struct ApplyOverlay {};
KORVANE_RECORD(ApplyOverlay);

/// Draws a level from the lesser of two samples up to the greater.
struct OverlayDraw {
  Channel channel = 0;
  Sample start_sample = 0;
  Sample end_sample = 0;
  std::string level;       ///< "high", "low" or "clear"; any other word draws nothing.
  bool generator = false;  ///< The channel is a generation row.
};
KORVANE_RECORD(OverlayDraw, channel, start_sample, end_sample, level, defaulted(generator));

/// Puts an edge of an overlay row at another sample.
struct OverlayMoveEdge {
  Channel channel = 0;
  std::uint32_t index = 0;  ///< Among the row's edges.
  Sample sample = 0;
  bool shift_right = false;  ///< The later edges move with it.
  bool generator = false;    ///< The channel is a generation row.
};
KORVANE_RECORD(OverlayMoveEdge, channel, index, sample, defaulted(shift_right), defaulted(generator));

/// Takes back the overlay's last change.
struct OverlayUndo {};
KORVANE_RECORD(OverlayUndo);

/// Repeats the change that was last taken back.
struct OverlayRedo {};
KORVANE_RECORD(OverlayRedo);

}  // namespace cmd

namespace msg {

/// The overlay, sent after each change.
struct Overlay {
  bool active = false;
  bool can_undo = false;
  bool can_redo = false;
  std::vector<OverlayChannel> channels;
};
KORVANE_MESSAGE(Overlay, active, can_undo, can_redo, channels);

}  // namespace msg
}  // namespace korvane
