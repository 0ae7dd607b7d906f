// The triggers of the previous version: how they are stored, and what they are in this one.
#pragma once

#include "workspace/legacy/blob_cursor.h"
#include "workspace/legacy/records.h"

namespace korvane::legacy {

/// The bytes of a step in file version 3.
inline constexpr std::size_t DVX_STEP_SIZE = 83;

/// The compressed program of file version 3.
Result<LegacyTriggerProgram> read_legacy_trigger_program(ByteView stored);
/// The program of file version 4, and one of its steps.
Result<LegacyTriggerProgram> read_trigger_program_blob(ByteView bytes);
LegacyTriggerStep read_trigger_step_blob(BlobCursor& blob);

/// What these cannot express becomes no trigger. `terminated` is said of the external trigger input.
TriggerDefDesc legacy_trigger_desc(const LegacyTriggerSettings& settings, std::size_t channel_count, bool terminated);
TriggerDefDesc legacy_trigger_program_desc(const LegacyTriggerProgram& program, std::size_t channel_count,
                                           bool terminated);

}  // namespace korvane::legacy
