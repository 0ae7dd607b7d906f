#pragma once

#include <optional>

#include "trs/encoding.h"
#include "trs/snapshot.h"

namespace korvane {

/// A reading position in one snapshot: on a transition, or at the end. Used by one thread at a time; a copy moves on
/// its own. To follow a running capture, open a cursor on the newer snapshot and `seek_ordinal` to the same place.
class TrsCursor {
 public:
  /// Starts on the first transition.
  explicit TrsCursor(TrsSnapshotPtr snapshot);

  /// Goes to the first transition at or after `sample`, or to the end.
  void seek(Sample sample);
  /// Goes to the transition that has `ordinal` others before it, or to the end.
  void seek_ordinal(std::uint64_t ordinal);

  /// How many transitions lie before the cursor.
  std::uint64_t ordinal() const { return ordinal_; }
  const TrsSnapshot& snapshot() const { return *snapshot_; }

  /// How many transitions, from the cursor on, lie before `sample`.
  std::uint64_t count_before(Sample sample) const;
  /// The level that the transition before the cursor left; at the start, the initial level.
  bool level() const;

  /// Yields the transition under the cursor and moves past it.
  std::optional<Transition> next() {
    if (at_ == end_ && !enter_next_chunk()) [[unlikely]] {
      return std::nullopt;
    }
    const auto [sample, level] = decode_transition(at_, base_);
    ++ordinal_;
    return Transition{sample, level, ordinal_ == 1, ordinal_ == snapshot_->count};
  }

  /// Moves back by one transition and yields it, as the following `next` will again.
  std::optional<Transition> prev();

  /// The fastest way through many transitions: calls `visit(sample, level)` for each of the next `limit`, moving past
  /// them. Returns how many there were. `visit` must leave the cursor alone.
  std::uint64_t scan(std::uint64_t limit, auto&& visit) {
    std::uint64_t left = limit;
    while (left > 0 && (at_ != end_ || enter_next_chunk())) {
      const TrsChunk& chunk = snapshot_->chunks[chunk_];
      const std::uint64_t count = std::min(left, chunk.first + chunk.count - ordinal_);
      // In locals, these stay in registers whatever `visit` writes to.
      const std::uint8_t* at = at_;
      const Sample base = base_;
      for (std::uint64_t done = 0; done < count; ++done) {
        const auto [sample, level] = decode_transition(at, base);
        visit(sample, level);
      }
      at_ = at;
      ordinal_ += count;
      left -= count;
    }
    return limit - left;
  }

 private:
  void enter_chunk(std::size_t chunk);
  bool enter_next_chunk();
  void move_to_end();

  TrsSnapshotPtr snapshot_;
  std::size_t chunk_ = 0;
  const std::uint8_t* at_ = nullptr;  ///< At the chunk's `end_`, it stands for the start of the next one.
  const std::uint8_t* end_ = nullptr;
  Sample base_ = 0;
  std::uint64_t ordinal_ = 0;
};

}  // namespace korvane
