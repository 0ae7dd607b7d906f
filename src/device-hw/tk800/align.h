#pragma once

#include <string_view>

#include "device-hw/tk800/grid.h"

namespace korvane::tk800 {

/// Keeps one group's parser on the record grid. When it cannot decide, it changes nothing.
class Aligner {
 public:
  /// The bytes before `cut` are good records, and the records go on at `resume`. The orphans between are dropped.
  struct Resync {
    std::size_t cut;
    std::size_t resume;

    bool operator==(const Resync&) const = default;
  };

  explicit Aligner(std::size_t group) : group_(group) {}

  /// Judges `WINDOW_SIZE` bytes that should begin with a record; none when they may be parsed as they are.
  std::optional<Resync> check_window(ByteView window);
  /// The same for the fewer bytes that are left when the stream pauses.
  std::optional<Resync> check_flush(ByteView rest);

  std::uint64_t resyncs() const { return resyncs_; }
  std::uint64_t orphan_bytes() const { return orphan_bytes_; }

 private:
  std::optional<Resync> eliminate(ByteView window, const PhaseTallies& tallies);
  Resync resync(ByteView window, PhaseTally current, std::size_t phase, std::string_view way, std::string_view note);

  const std::size_t group_;
  bool aligned_once_ = false;
  std::uint64_t resyncs_ = 0;
  std::uint64_t orphan_bytes_ = 0;
};

}  // namespace korvane::tk800
