#pragma once

#include <memory>
#include <optional>

#include "core/bytes.h"
#include "core/sample.h"
#include "trs/arena.h"

namespace korvane {

/// A run of encoded transitions. Its bytes never change, and a copy of the chunk shares them.
struct TrsChunk {
  /// Copies bytes that come from a file into `arena`. None when a transition among them is cut short or too long.
  /// `first` is left for `TrsStore::from_chunks` to set.
  static std::optional<TrsChunk> from_bytes(Sample base, ByteView bytes, ChunkArena& arena);
  /// The same for bytes that already lie where the chunk is to keep them, within what `owner` keeps alive.
  static std::optional<TrsChunk> in_place(Sample base, ByteView bytes, const std::shared_ptr<const void>& owner);

  ByteView bytes() const { return {data.get(), size}; }
  const std::uint8_t* begin() const { return data.get(); }
  const std::uint8_t* end() const { return data.get() + size; }

  /// Where the first transition at or after `sample` begins, or `end()`. Looks from the transition at `from` on.
  const std::uint8_t* find(const std::uint8_t* from, Sample sample) const;

  Sample base = 0;          ///< What the encoded distances count from: the sample of the first transition.
  Sample last = 0;          ///< The sample of the last transition.
  std::uint64_t first = 0;  ///< The ordinal of the first transition: its position in the whole store.
  std::uint32_t count = 0;
  std::uint32_t size = 0;
  std::shared_ptr<const std::uint8_t[]> data;
};

/// How many transitions end among `bytes`.
std::size_t count_transitions(ByteView bytes);

}  // namespace korvane
