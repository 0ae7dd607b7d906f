#pragma once

#include <algorithm>
#include <limits>

#include "script/output/append_log.h"
#include "script/output/records.h"

namespace korvane {

/// The start by which a row takes its place among the rows of other decoders.
inline Sample merge_start(const HexByte& byte, std::size_t /*index*/) { return byte.start; }

/// A child goes before anything else, which keeps it with the head of its group.
inline Sample merge_start(const DecPacket& packet, std::size_t index) {
  return packet.root || index == 0 ? packet.start : std::numeric_limits<Sample>::min();
}

/// Packets or bytes in the order they were added, which need not be that of their starts. One thread appends, and any
/// thread may take a view.
template <typename Row>
class RowLog {
 public:
  /// The rows there were at one moment. It must not outlive the log.
  class View {
   public:
    explicit View(const RowLog& log) : log_(&log), size_(log.rows_.size()) {}

    std::size_t size() const { return size_; }
    const Row& operator[](std::size_t index) const { return log_->rows_[index]; }
    Sample start(std::size_t index) const { return merge_start((*this)[index], index); }

    /// The index of the first row that starts at or after `sample`, else the size.
    std::size_t find(Sample sample) const {
      const auto is_before = [&](Sample latest) { return latest < sample; };
      std::size_t index = log_->latest_starts_.partition_point(size_ / STRIDE, is_before) * STRIDE;
      while (index < size_ && start(index) < sample) ++index;
      return index;
    }

   private:
    const RowLog* log_;
    std::size_t size_;
  };

  explicit RowLog(std::pmr::memory_resource& memory) : rows_(memory), latest_starts_(memory) {}

  View view() const { return View(*this); }

  void push_back(const Row& row) {
    const std::size_t index = rows_.size();
    latest_start_ = std::max(latest_start_, merge_start(row, index));
    if ((index + 1) % STRIDE == 0) latest_starts_.push_back(latest_start_);
    rows_.push_back(row);
  }

 private:
  static constexpr std::size_t STRIDE = 64;

  AppendLog<Row> rows_;
  /// After every `STRIDE` rows, the latest start so far. These ascend whatever the rows do.
  AppendLog<Sample> latest_starts_;
  Sample latest_start_ = std::numeric_limits<Sample>::min();
};

using PacketList = RowLog<DecPacket>::View;
using ByteList = RowLog<HexByte>::View;

}  // namespace korvane
