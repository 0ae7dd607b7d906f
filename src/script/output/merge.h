#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include "core/sample.h"

namespace korvane {

/// Walks the item, packet or byte lists of several decoders as one. Each list is read in its own order; of the rows
/// that are next in theirs, the one that starts first is taken, and on a tie that of the earlier list.
template <typename List>
class Merge {
 public:
  struct Place {
    std::size_t source;
    std::size_t index;
  };

  explicit Merge(std::vector<List> lists) : lists_(std::move(lists)), cursors_(lists_.size()) { seek(0); }

  const List& list(std::size_t source) const { return lists_[source]; }
  const auto& operator[](Place place) const { return lists_[place.source][place.index]; }

  std::uint64_t size() const {
    std::uint64_t total = 0;
    for (const List& list : lists_) total += list.size();
    return total;
  }

  std::optional<Place> next() {
    Cursor* earliest = nullptr;
    for (Cursor& cursor : cursors_) {
      if (!cursor.at_end && (!earliest || cursor.start < earliest->start)) earliest = &cursor;
    }
    if (!earliest) return std::nullopt;
    const Place place{std::size_t(earliest - cursors_.data()), earliest->index};
    move_cursor(place.source, place.index + 1);
    return place;
  }

  /// Goes to where `offset` calls of `next` from the beginning would lead, in logarithmic time.
  ///
  /// A row that starts before an earlier row of its list follows that row at once. So rows come out ordered by the
  /// latest start of their list so far, and those before any sample are the first `find(sample)` of each list.
  void seek(std::uint64_t offset) {
    const Sample boundary = last_sample_within(offset);
    std::uint64_t left = offset - count_before(boundary);
    for (std::size_t source = 0; source < lists_.size(); ++source) {
      const List& list = lists_[source];
      const std::size_t first = list.find(boundary);
      const std::size_t end = boundary == LAST_SAMPLE ? list.size() : list.find(boundary + 1);
      const std::uint64_t taken = std::min<std::uint64_t>(left, end - first);
      move_cursor(source, first + taken);
      left -= taken;
    }
  }

 private:
  static constexpr Sample LAST_SAMPLE = std::numeric_limits<Sample>::max();

  struct Cursor {
    std::size_t index;
    Sample start;
    bool at_end;
  };

  void move_cursor(std::size_t source, std::size_t index) {
    const bool at_end = index == lists_[source].size();
    cursors_[source] = {index, at_end ? 0 : lists_[source].start(index), at_end};
  }

  std::uint64_t count_before(Sample sample) const {
    std::uint64_t count = 0;
    for (const List& list : lists_) count += list.find(sample);
    return count;
  }

  /// The last sample that has at most `count` rows before it.
  Sample last_sample_within(std::uint64_t count) const {
    Sample low = std::numeric_limits<Sample>::min();
    Sample high = LAST_SAMPLE;
    while (low < high) {
      const Sample middle = std::midpoint(high, low);  // Rounded towards `high`.
      if (count_before(middle) <= count) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    return low;
  }

  std::vector<List> lists_;
  std::vector<Cursor> cursors_;
};

}  // namespace korvane
