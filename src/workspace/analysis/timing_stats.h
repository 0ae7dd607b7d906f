// Timing statistics of one channel over a range of samples.
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trs/snapshot.h"

namespace korvane {

/// The lengths, in samples, of whole pulses or whole periods. Unsigned, so that a damaged store cannot overflow them.
struct Lengths {
  void add(std::uint64_t length) {
    longest = std::max(longest, length);
    if (length > 0) shortest = std::min(shortest, length);
    sum += length;
    ++count;
  }

  static constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t longest = 0;
  std::uint64_t shortest = NONE;  ///< Of those that have a length at all.
  std::uint64_t sum = 0;
  std::uint64_t count = 0;
};

/// What is known of a range. A pulse lies between two of its edges, and a period between two of its rising edges.
struct TimingStats {
  /// The statistic of that name: seconds, hertz, a share from 0 to 1, or a count. Always finite: 0 stands for a
  /// statistic that has no value, and for any other name.
  double value(std::string_view name) const;

  double period = 0;  ///< Seconds per sample.
  std::uint64_t time_total = 0;
  std::uint64_t time_high = 0;
  std::uint64_t time_low = 0;
  std::uint64_t rising_edges = 0;
  std::uint64_t falling_edges = 0;
  Lengths high_pulses;
  Lengths low_pulses;
  Lengths periods;
  double freq_sum = 0;  ///< Over the periods, in cycles per sample.
  double duty_min = std::numeric_limits<double>::infinity();
  double duty_max = 0;
};

/// Measures between two samples, given in either order; edges on them count. `snapshot` is null for a channel that
/// does not exist. `still_wanted` is asked now and then, and there is no result once it has said no.
std::optional<TimingStats> compute_timing_stats(const TrsSnapshotPtr& snapshot, Sample sample_a, Sample sample_b,
                                                double period, const std::function<bool()>& still_wanted);

/// Those of `names` that name a statistic, each once; the default statistics when none does.
std::vector<std::string> normalize_measure_kinds(const std::vector<std::string>& names);

}  // namespace korvane
