// The capture settings, which each device family recorded in a layout of its own.
#pragma once

#include "workspace/legacy/reader.h"
#include "workspace/legacy/records.h"

namespace korvane::legacy {

/// None when the file records none, or none that can be read.
std::optional<LegacyCaptureSettings> legacy_capture_settings(const LegacyWorkspace& workspace);

/// The settings of file version 4.
Result<LegacyCaptureSettings> decode_configuration_blob(ByteView blob, Family family, std::size_t channel_count);

/// The settings of file version 3.
LegacyCaptureSettings read_dvx_configuration(LegacyReader& reader);

}  // namespace korvane::legacy
