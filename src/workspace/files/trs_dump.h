// A transition store as an archive holds it: its chunks, byte for byte. "docs/file-format.md" has the layout.
#pragma once

#include "trs/store.h"
#include "workspace/files/blocks.h"

namespace korvane {

/// The dump is made a block at a time, as it is asked for.
Blocks write_trs_dump(TrsSnapshotPtr snapshot);

/// The length of that dump.
std::uint64_t trs_dump_size(const TrsSnapshot& snapshot);

/// Reads `source` to its end, where an archive reports a wrong checksum. The source gives at most `size` bytes, as an
/// archive's directory lists them. Memory is written to only for bytes that arrive, and the store holds no more than
/// `trs_dump_memory` says.
IoResult<TrsStorePtr> read_trs_dump(Blocks source, std::uint64_t size);

/// How many chunks the dump claims to hold, from its start.
IoResult<std::uint32_t> read_trs_dump_chunk_count(Blocks source);

/// The most memory that the store read from a dump of `size` bytes that claims `chunk_count` chunks holds, and
/// that its reading holds besides the source.
std::uint64_t trs_dump_memory(std::uint32_t chunk_count, std::uint64_t size);

}  // namespace korvane
