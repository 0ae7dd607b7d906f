// A workspace file of the previous major version is one stream of fields, which is read front to back. Most of it is
// the state of that version's windows, and is read only to reach what follows.
#pragma once

#include "workspace/legacy/reader.h"
#include "workspace/legacy/records.h"

namespace korvane::legacy {

enum class Transitions { skip, load };

Result<LegacyWorkspace, LegacyError> read_legacy_stream(File file, Transitions transitions);

// The sections of the stream. What they return means nothing once the reader has an error.

/// All between the header and the interface state, in file version 4 and in version 3.
LegacyWorkspace read_legacy_device_block(LegacyReader& reader, Transitions transitions);
LegacyWorkspace read_legacy_device_section(LegacyReader& reader, Transitions transitions);

/// The samples, in file version 4 and in version 3.
LegacySamples read_legacy_transition_store(LegacyReader& reader, Transitions transitions);
LegacySamples read_dvx_transition_store(LegacyReader& reader, Transitions transitions);

LegacyViews read_legacy_views(LegacyReader& reader, bool is_version_3);

/// Adds a script's setting to its values, unless it has no id.
void add_setting(std::vector<GuiValue>& values, GuiValue setting);

}  // namespace korvane::legacy
