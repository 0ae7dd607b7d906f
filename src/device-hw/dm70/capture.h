#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/dm70/link.h"

namespace korvane::dm70 {

struct Dm70Config {
  TriggerPlan trigger;
  Sample samples = 0;
  std::uint32_t sample_rate = 0;
  float pretrigger_ratio = 0;
  std::uint16_t threshold_mv = 0;
  bool repeat = false;  ///< Capture again after each trigger, until stopped.
};

/// Starts the capture's thread, which owns the link and closes it when the capture ends.
CaptureHandle start_dm70_capture(std::unique_ptr<Dm70Link> link, Dm70Config config, TriggerCounter trigger_counter);

}  // namespace korvane::dm70
