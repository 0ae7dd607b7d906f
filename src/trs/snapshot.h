#pragma once

#include <memory>
#include <span>

#include "trs/chunk.h"

namespace korvane {

/// A chunk that holds no transition, as a file may have one. A store read from a file keeps it aside, so that readers
/// never meet it and the store is written back as it was read.
struct EmptyChunk {
  std::size_t position = 0;  ///< How many of the snapshot's chunks come before it.
  Sample base = 0;
};

/// A channel as it was at one publish. It never changes, and any number of threads may read it.
struct TrsSnapshot {
  /// The level of the first transition; low when there is none.
  bool initial_level() const;
  /// The size of all its chunks.
  std::uint64_t encoded_bytes() const;

  /// In sample order, and none of them empty. The list is flat, so it is also the index by sample and by ordinal.
  std::span<const TrsChunk> chunks;
  Sample end_sample = 0;    ///< The level is known up to here.
  std::uint64_t count = 0;  ///< Of transitions, the record of the initial level included.
  bool level = false;       ///< At `end_sample`.
  /// Keeps `chunks` alive. Later snapshots of the store see more of the same list.
  std::shared_ptr<const void> chunk_list;
  /// In the order of the file, and also kept alive by `chunk_list`.
  std::span<const EmptyChunk> empty_chunks;
};

using TrsSnapshotPtr = std::shared_ptr<const TrsSnapshot>;

}  // namespace korvane
