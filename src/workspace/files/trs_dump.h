// A transition store as an archive holds it: its chunks, byte for byte. "docs/file-format.md" has the layout.
#pragma once

#include "trs/store.h"
#include "workspace/files/blocks.h"

namespace korvane {

/// The dump is made a block at a time, as it is asked for.
Blocks write_trs_dump(TrsSnapshotPtr snapshot);

/// The length of that dump.
std::uint64_t trs_dump_size(const TrsSnapshot& snapshot);

/// Reads `source` to its end, where an archive reports a wrong checksum. Memory is taken only for bytes that arrive.
IoResult<TrsStorePtr> read_trs_dump(Blocks source);

}  // namespace korvane
