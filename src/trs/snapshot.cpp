/*
 * Derives the initial level and the encoded size from a snapshot's chunks.
 */
#include "trs/snapshot.h"

#include "trs/encoding.h"

namespace korvane {

bool TrsSnapshot::initial_level() const {
  if (chunks.empty()) return false;
  const std::uint8_t* first = chunks.front().begin();
  // The base affects only the sample, which is dropped, so 0 will do.
  return decode_transition(first, 0).level;
}

std::uint64_t TrsSnapshot::encoded_bytes() const {
  std::uint64_t size = 0;
  for (const TrsChunk& chunk : chunks) size += chunk.size;
  return size;
}

}  // namespace korvane
