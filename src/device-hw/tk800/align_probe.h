#pragma once

#include <deque>
#include <string>

#include "device-hw/tk800/grid.h"

namespace korvane::tk800 {

/// A diagnostic for lost bytes: watches one group's raw reads, and logs where in the stream and in which read the
/// records changed their phase.
class Tk800AlignProbe {
 public:
  /// Whether `KORVANE_TK800_ALIGN_DEBUG` asks for a probe.
  static bool wanted();

  explicit Tk800AlignProbe(std::size_t group) : group_(group) {}

  /// `block` is what one read returned.
  void observe(ByteView block);

 private:
  struct Read {
    std::uint64_t index;
    std::uint64_t offset;
    std::uint64_t length;
  };

  void examine(ByteView window);
  void report(ByteView window, PhaseTally proven);
  void report_place(ByteView window, std::size_t new_phase) const;

  const std::size_t group_;
  int reports_ = 0;
  std::optional<std::size_t> phase_;
  Bytes staging_;
  Bytes previous_window_;
  std::deque<Read> reads_;
  std::uint64_t window_offset_ = 0;
  std::uint64_t stream_total_ = 0;
  std::uint64_t read_count_ = 0;
};

}  // namespace korvane::tk800
