#pragma once

#include <map>

#include "oci/chunk.h"

namespace korvane::oci {

/// A level held on one channel, after all that it has held so far.
struct OciRun {
  std::size_t channel = 0;
  bool level = false;
  Ticks ticks = 0;  ///< At least 1.
};

/// The runs of all channels, merged as they come: scripts ask for the room in a chunk between any two of them.
class OciRuns {
 public:
  explicit OciRuns(const OciConfig& config) : config_(config), totals_(config.channels) {}

  void add(const OciRun& run);

  /// The steps that play the runs. A channel that ends early holds its last level; one without runs, its idle level.
  OciSteps compile(Levels idle_levels) const;
  /// How many those are, and how many they would be with one more run.
  std::uint64_t size() const { return size_; }
  std::uint64_t size_with(const OciRun& run) const;

 private:
  bool begins_with_edge(const OciRun& run) const;
  Ticks end_with(const OciRun& run) const;

  OciConfig config_;
  /// The channels that change at each time, all being low before time 0.
  std::map<Ticks, Levels> edges_{{0, 0}};
  std::vector<Ticks> totals_;  ///< By channel.
  Levels last_levels_ = 0;
  Levels with_runs_ = 0;
  Ticks end_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace korvane::oci
