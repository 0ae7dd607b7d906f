/*
 * Gathers raw totals over a range and turns them into named statistics only on request.
 * `compute_timing_stats` finds the edges in the range with a cursor and feeds them to an
 * `EdgeWalk`, which sorts the gaps between them into pulses and periods. The pieces before the
 * first edge and after the last are not whole pulses, so they count towards the high and low times
 * only. `TimingStats::value` later looks the name up in a table and turns results that are not
 * finite into 0.
 */
#include "workspace/analysis/timing_stats.h"

#include <algorithm>
#include <cmath>

#include "core/find.h"
#include "core/saturate.h"
#include "trs/cursor.h"

namespace korvane {
namespace {

constexpr std::uint64_t EDGES_PER_CHECK = 65536;

// Takes doubles so that counts divide as fractions: 3 by 10 gives 0.3, not 0.
double quotient(double dividend, double divisor) { return dividend / divisor; }

double seconds(const TimingStats& stats, double samples) { return stats.period * samples; }

// Without this, the starting value `NONE` would be reported as a huge length.
double shortest(const Lengths& lengths) { return lengths.shortest == Lengths::NONE ? 0 : lengths.shortest; }

struct Statistic {
  std::string_view name;
  /// Need not be finite when there is nothing to go by.
  double (*value)(const TimingStats&);
};

using Stats = const TimingStats&;

// The average frequency is the mean of the periods' frequencies, not the inverse of the mean
// period: at 1 µs per sample, periods of 10 and 40 samples give 62.5 kHz, not 40 kHz. The average
// duty instead weighs whole pulses by their length, whether or not they form a period.
constexpr Statistic STATISTICS[] = {
    {"time_total", [](Stats s) { return seconds(s, s.time_total); }},
    {"time_high", [](Stats s) { return seconds(s, s.time_high); }},
    {"time_low", [](Stats s) { return seconds(s, s.time_low); }},
    {"freq_avg", [](Stats s) { return s.freq_sum / seconds(s, s.periods.count); }},
    {"freq_min", [](Stats s) { return 1 / seconds(s, s.periods.longest); }},
    {"freq_max", [](Stats s) { return 1 / seconds(s, shortest(s.periods)); }},
    {"duty_avg", [](Stats s) { return quotient(s.high_pulses.sum, s.high_pulses.sum + s.low_pulses.sum); }},
    {"duty_min", [](Stats s) { return s.duty_min; }},
    {"duty_max", [](Stats s) { return s.duty_max; }},
    {"edges", [](Stats s) -> double { return s.rising_edges + s.falling_edges; }},
    {"rising_edges", [](Stats s) -> double { return s.rising_edges; }},
    {"falling_edges", [](Stats s) -> double { return s.falling_edges; }},
    {"high_longest", [](Stats s) { return seconds(s, s.high_pulses.longest); }},
    {"high_shortest", [](Stats s) { return seconds(s, shortest(s.high_pulses)); }},
    {"high_avg", [](Stats s) { return seconds(s, s.high_pulses.sum) / s.high_pulses.count; }},
    {"low_longest", [](Stats s) { return seconds(s, s.low_pulses.longest); }},
    {"low_shortest", [](Stats s) { return seconds(s, shortest(s.low_pulses)); }},
    {"low_avg", [](Stats s) { return seconds(s, s.low_pulses.sum) / s.low_pulses.count; }},
};

const Statistic* find_statistic(std::string_view name) { return find_by(STATISTICS, &Statistic::name, name); }

std::uint64_t distance(Sample from, Sample to) {
  // The unsigned difference is right even where a signed one would overflow.
  return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

/// Takes in the edges of a range, one after the other.
class EdgeWalk {
 public:
  // The first edge ends a pulse that began outside the range, so it is counted but gives no
  // length.
  EdgeWalk(TimingStats& stats, const Transition& first) : stats_(stats), last_{first.sample, first.level} {
    ++(first.level ? stats_.rising_edges : stats_.falling_edges);
  }

  // An edge closes the pulse of the opposite level. Rising at 10, falling at 13 and rising at 20
  // gives a high pulse of 3, a low one of 7, and so a period of 10 with a duty of 0.3.
  void add(Sample sample, bool level) {
    const std::uint64_t pulse = distance(last_.sample, sample);
    last_ = {sample, level};
    if (level) {
      stats_.low_pulses.add(pulse);
      // The first rising edge has none before it to close a period with. From the second on,
      // `high_pulse_` holds the high part of the period that ends here.
      if (stats_.rising_edges++ > 0) add_period(high_pulse_ + pulse);
    } else {
      stats_.high_pulses.add(pulse);
      ++stats_.falling_edges;
      high_pulse_ = pulse;
    }
  }

  const LevelChange& last() const { return last_; }

 private:
  void add_period(std::uint64_t length) {
    // Edges may share a sample, and a period without length would make the frequency sum infinite.
    if (length == 0) return;
    const double duty = quotient(high_pulse_, length);
    stats_.periods.add(length);
    stats_.freq_sum += quotient(1, length);
    stats_.duty_min = std::min(stats_.duty_min, duty);
    stats_.duty_max = std::max(stats_.duty_max, duty);
  }

  TimingStats& stats_;
  LevelChange last_;
  std::uint64_t high_pulse_ = 0;  ///< The length of the latest.
};

std::uint64_t& time_at(TimingStats& stats, bool level) { return level ? stats.time_high : stats.time_low; }

}  // namespace

double TimingStats::value(std::string_view name) const {
  const Statistic* statistic = find_statistic(name);
  const double value = statistic ? statistic->value(*this) : 0;
  // Divisions by a zero count or length end up here, as does a period that is infinite.
  return std::isfinite(value) ? value : 0;
}

std::optional<TimingStats> compute_timing_stats(const TrsSnapshotPtr& snapshot, Sample sample_a, Sample sample_b,
                                                double period, const std::function<bool()>& still_wanted) {
  const auto [start, end] = std::minmax(sample_a, sample_b);
  TimingStats stats{.period = period, .time_total = distance(start, end)};
  if (!snapshot || snapshot->count == 0) return stats;

  TrsCursor cursor(snapshot);
  cursor.seek(start);
  if (cursor.ordinal() == 0) cursor.next();  // The initial level is no edge.
  // Counts up to and including `end`. Saturating keeps the sum from overflowing when `end` is the
  // highest sample.
  const std::uint64_t edges = cursor.count_before(saturating_add(end, 1));
  if (edges == 0) {
    time_at(stats, cursor.level()) = stats.time_total;
    return stats;
  }

  const Transition first = *cursor.next();
  EdgeWalk walk(stats, first);
  // Starts at 1 because the first edge is already in the walk. A range with a single edge has
  // nothing to scan, so `still_wanted` is not asked at all.
  for (std::uint64_t done = 1; done < edges; done += EDGES_PER_CHECK) {
    if (!still_wanted()) return std::nullopt;
    cursor.scan(std::min(edges - done, EDGES_PER_CHECK), [&](Sample sample, bool level) { walk.add(sample, level); });
  }

  stats.time_high = stats.high_pulses.sum;
  stats.time_low = stats.low_pulses.sum;
  // Before the first edge the level was the opposite of the one it led to. With edges at 10, 13
  // and 20 in a range from 0 to 30, low gets 7 + 10 and high gets 3 + 10, which add up to the 30
  // samples of the range.
  time_at(stats, !first.level) += distance(start, first.sample);
  time_at(stats, walk.last().level) += distance(walk.last().sample, end);
  return stats;
}

std::vector<std::string> normalize_measure_kinds(const std::vector<std::string>& names) {
  std::vector<std::string> kinds;
  for (const std::string& name : names) {
    // Keeps the order in which the names were given; a repeated name counts at its first place.
    if (find_statistic(name) && std::ranges::find(kinds, name) == kinds.end()) kinds.push_back(name);
  }
  if (kinds.empty()) return {"time_total", "freq_avg", "freq_min", "freq_max"};
  return kinds;
}

}  // namespace korvane
