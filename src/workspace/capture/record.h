#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "device/capture_status.h"
#include "protocol/capture.h"

namespace korvane {

/// The rate and length of a capture, as fitted to its device.
struct SampleSettings {
  std::uint64_t sample_rate = 0;
  Sample requested_samples = 0;
};

/// A workspace's capture with all that describes it. It lies under one lock, so that a copy never pairs one
/// capture's samples with another's rate.
struct CaptureRecord {
  std::optional<CaptureHandle> handle;  ///< The running capture or the last one.
  SampleSettings sampling;
  CaptureRequest settings;  ///< As the client asked, less a trigger that had no effect.
  std::uint32_t trigger_count = 0;
  std::vector<Channel> edited_channels;  ///< Those that an overlay has changed.

  bool is_running() const { return handle && korvane::is_running(handle->status->state); }
  std::string_view state_name() const { return handle ? to_string(handle->status->state) : "idle"; }
  Sample last_sample() const { return handle ? handle->status->progress.load() : 0; }
};

}  // namespace korvane
