#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/parse_lane.h"

namespace korvane {

/// The parser of a device that has a single stream, out of which one window becomes the capture.
class WindowParser : public StreamParser {
 public:
  void settle(bool publish) final { run_.settle(window_, position_, publish); }
  bool done() const final { return window_.is_full(position_); }

  /// Whether the stream has got as far as the trigger.
  bool has_begun() const { return window_.is_open(); }

 protected:
  WindowParser(const CaptureRun& run, CaptureWindow window) : run_(run), window_(std::move(window)) {}

  const CaptureRun& run_;
  CaptureWindow window_;
  Sample position_ = 0;  ///< How far the stream has been parsed.
};

}  // namespace korvane
