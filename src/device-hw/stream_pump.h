// A USB 2 link is slow enough for its stream to be parsed between the reads, on the capture's own thread.
#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/parse_lane.h"

namespace korvane {

inline constexpr std::string_view STOPPED_SENDING = "the device stopped sending data";

enum class StreamEnd { complete, stopped, silent };

/// Feeds the parser with what `read` brings, until the capture is complete or stopped, or nothing has come for
/// `patience`. It publishes as often as the parser asks, and however it ends, all that was parsed.
Result<StreamEnd> pump_stream(const CaptureRun& run, StreamParser& parser, Clock::duration patience,
                              const std::function<Result<Bytes>()>& read);

}  // namespace korvane
