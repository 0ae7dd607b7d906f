#pragma once

#include <memory>

#include "core/bytes.h"

namespace korvane {

/// Packs the bytes of one channel's chunks into slabs, which start small and grow to huge pages. A slab lives as long
/// as any chunk in it, so the arena itself may go at any time. Used by one thread at a time.
class ChunkArena {
 public:
  ChunkArena() = default;
  ChunkArena(ChunkArena&&) = default;
  ChunkArena& operator=(ChunkArena&&) = default;

  std::shared_ptr<const std::uint8_t[]> copy(ByteView bytes);

 private:
  void open_slab(std::size_t at_least);

  std::shared_ptr<std::uint8_t[]> slab_;
  std::size_t slab_size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace korvane
