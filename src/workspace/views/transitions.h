// Questions about the transitions of one channel.
#pragma once

#include <optional>

#include "trs/snapshot.h"
#include "trs/transition.h"
#include "workspace/views/binary_reply.h"

namespace korvane {

/// The last transition before `from`, which gives the level there, then those from `from` up to but without `to`.
/// The list stops at `max` entries, and at a million, but never lacks that first one.
LevelChanges transitions_between(TrsSnapshotPtr snapshot, Sample from, Sample to, std::optional<std::uint32_t> max);

/// A u32 count, then for each transition an i64 sample and a level byte.
BinaryReply encode_transitions_reply(std::uint32_t request_id, const LevelChanges& transitions);

/// The nearest edge strictly before `sample`.
std::optional<Sample> edge_before(TrsSnapshotPtr snapshot, Sample sample);
/// The nearest edge strictly after `sample`.
std::optional<Sample> edge_after(TrsSnapshotPtr snapshot, Sample sample);

}  // namespace korvane
