#pragma once

#include <limits>

#include "trs/snapshot.h"

namespace korvane {

/// Counts a snapshot's edges from left to right, column by column, at a cost that hardly depends on how many there are.
/// Inside a chunk narrower than a column it interpolates instead of reading; at the chunk's end it is exact again.
class EdgeCounter {
 public:
  /// Starts with the edges before position `start` counted, exactly. The snapshot must outlive the counter.
  EdgeCounter(const TrsSnapshot& snapshot, double start, double spp);

  /// Counts the edges before `position` too.
  void advance(double position);

  /// Edges counted so far; thus also the ordinal of the transition that set the current level.
  std::uint64_t edges() const { return transitions_ == 0 ? 0 : transitions_ - 1; }

  /// Where the first edge not yet counted lies. Inside a narrow chunk, that is taken to be the chunk's base.
  Sample next_edge() const { return next_edge_; }

 private:
  static constexpr Sample NO_EDGE = std::numeric_limits<Sample>::max();

  std::size_t find_chunk(Sample sample) const;
  void enter_chunk(std::size_t chunk);
  void read_until(const std::uint8_t* until);

  const TrsSnapshot& snapshot_;
  const double spp_;
  std::size_t chunk_ = 0;
  std::size_t stride_ = 1;            ///< How many chunks the latest jump passed.
  const std::uint8_t* at_ = nullptr;  ///< The next transition's bytes; null inside a narrow chunk.
  std::uint64_t transitions_ = 0;
  Sample next_edge_ = NO_EDGE;
};

}  // namespace korvane
