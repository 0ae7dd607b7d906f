/*
 * Merges the channels' runs into one timeline of edges and keeps its step count current. Adding a
 * run adjusts that count only where the timeline changes, while compile walks the edges in time
 * order and emits a hold between neighbours. The two agree only as long as hold_size matches
 * append_hold.
 */
#include "oci/runs.h"

#include "core/saturate.h"
#include "oci/steps.h"

namespace korvane::oci {

void OciRuns::add(const OciRun& run) {
  // This comes first because size_with measures against the old end, edges and totals.
  size_ = size_with(run);
  end_ = end_with(run);
  if (begins_with_edge(run)) {
    edges_[totals_[run.channel]] |= channel_bit(run.channel);
    last_levels_ ^= channel_bit(run.channel);
  }
  totals_[run.channel] += run.ticks;
  with_runs_ |= channel_bit(run.channel);
}

OciSteps OciRuns::compile(Levels idle_levels) const {
  OciSteps steps;
  // Channels with runs start low, since their edges flip them from there.
  Levels levels = idle_levels & ~with_runs_;
  Ticks time = 0;
  for (const auto& [edge, changed] : edges_) {
    append_hold(steps, levels, edge - time, config_);
    levels ^= changed;
    time = edge;
  }
  append_hold(steps, levels, end_ - time, config_);
  return steps;
}

std::uint64_t OciRuns::size_with(const OciRun& run) const {
  const auto size_of = [&](Ticks from, Ticks to) { return hold_size(to - from, config_); };
  const Ticks end = end_with(run);
  const Ticks last_edge = edges_.rbegin()->first;
  const std::uint64_t lengthened = size_ - size_of(last_edge, end_) + size_of(last_edge, end);
  if (!begins_with_edge(run)) return lengthened;

  // The edge cuts the hold between two others in two.
  const Ticks edge = totals_[run.channel];
  // The entry at time 0 guarantees a predecessor. With 9 count bits, cutting 1000 ticks at 1 turns
  // 2 steps into 1 + 2; an edge at an existing time changes nothing.
  const auto later = edges_.upper_bound(edge);
  const Ticks from = std::prev(later)->first;
  const Ticks to = later == edges_.end() ? end : later->first;
  return lengthened - size_of(from, to) + size_of(from, edge) + size_of(edge, to);
}

bool OciRuns::begins_with_edge(const OciRun& run) const {
  return run.level != ((last_levels_ & channel_bit(run.channel)) != 0);
}

Ticks OciRuns::end_with(const OciRun& run) const {
  return std::max(end_, saturating_add(totals_[run.channel], run.ticks));
}

}  // namespace korvane::oci
