// From the records of the previous version to those of this one.
#pragma once

#include "workspace/capture/record.h"
#include "workspace/device_source.h"
#include "workspace/legacy/records.h"

namespace korvane::legacy {

/// Any file names some device, if only an "unknown device".
FileOrigin legacy_origin(const LegacyWorkspace& file);

/// The rate is never 0, and the length never negative.
SampleSettings legacy_sample_settings(const std::optional<LegacyCaptureSettings>& settings,
                                      const LegacyWorkspace& file);

CaptureRequest legacy_capture_request(const LegacyCaptureSettings& settings, const LegacyWorkspace& file);

/// The client's view state; none when the file's is the default one.
std::optional<std::string> legacy_ui_state(const LegacyViews& views, std::size_t channel_count);

}  // namespace korvane::legacy
