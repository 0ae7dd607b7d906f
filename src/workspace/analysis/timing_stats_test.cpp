/*
 * Compares the statistics with a slow model that works on a level per sample, then pins down the
 * cases that random data seldom hits. `model` returns a value for each name, so its keys also
 * serve as the list of names to check. The other tests cover missing samples, infinite and extreme
 * inputs, edges that share a sample, cancelling, and the choice of kinds.
 */
#include "workspace/analysis/timing_stats.h"

#include <map>
#include <numeric>
#include <random>

#include <gmock/gmock.h>

#include "support/stores.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using Values = std::map<std::string, double>;

constexpr double PERIOD = 1e-6;

TimingStats stats_of(const TrsStorePtr& store, Sample a, Sample b, double period = PERIOD) {
  // The callback always agrees to go on, so there is a result to unwrap.
  return compute_timing_stats(store ? store->snapshot() : nullptr, a, b, period, [] { return true; }).value();
}

double sum(const std::vector<double>& values) { return std::accumulate(values.begin(), values.end(), 0.0); }
double mean(const std::vector<double>& values) { return values.empty() ? 0 : sum(values) / values.size(); }
double least(const std::vector<double>& values) { return values.empty() ? 0 : std::ranges::min(values); }
double most(const std::vector<double>& values) { return values.empty() ? 0 : std::ranges::max(values); }

/// Every statistic, worked out the plain way from a level per sample and lists of pulses.
Values model(const std::vector<bool>& levels, Sample start, Sample end) {
  // Counts up to but not including `until`, so adjoining ranges add up without counting a sample
  // twice.
  const auto high_samples = [&](Sample from, Sample until) -> double {
    return std::count(levels.begin() + from, levels.begin() + until, true);
  };
  std::vector<Sample> edges;
  std::vector<Sample> rises;
  // Sample 0 has no level before it and so cannot be an edge, whereas one on `end` counts.
  for (Sample sample = std::max<Sample>(start, 1); sample <= end; ++sample) {
    if (levels[sample] != levels[sample - 1]) edges.push_back(sample);
    if (levels[sample] && !levels[sample - 1]) rises.push_back(sample);
  }
  std::vector<double> highs;
  std::vector<double> lows;
  // Takes only the gaps between two edges in the range. The level at the earlier edge decides
  // whether the pulse was high or low.
  for (std::size_t i = 1; i < edges.size(); ++i) {
    (levels[edges[i - 1]] ? highs : lows).push_back((edges[i] - edges[i - 1]) * PERIOD);
  }
  std::vector<double> frequencies;
  std::vector<double> duties;
  for (std::size_t i = 1; i < rises.size(); ++i) {
    frequencies.push_back(1 / ((rises[i] - rises[i - 1]) * PERIOD));
    // The high samples between two rises, as a share of the distance between them.
    duties.push_back(high_samples(rises[i - 1], rises[i]) / (rises[i] - rises[i - 1]));
  }
  return {{"time_total", (end - start) * PERIOD},
          {"time_high", high_samples(start, end) * PERIOD},
          {"time_low", (end - start - high_samples(start, end)) * PERIOD},
          {"freq_avg", mean(frequencies)},
          {"freq_min", least(frequencies)},
          {"freq_max", most(frequencies)},
          {"duty_avg", edges.size() < 2 ? 0 : sum(highs) / (sum(highs) + sum(lows))},
          {"duty_min", least(duties)},
          {"duty_max", most(duties)},
          {"edges", edges.size()},
          {"rising_edges", rises.size()},
          {"falling_edges", edges.size() - rises.size()},
          {"high_longest", most(highs)},
          {"high_shortest", least(highs)},
          {"high_avg", mean(highs)},
          {"low_longest", most(lows)},
          {"low_shortest", least(lows)},
          {"low_avg", mean(lows)}};
}

TEST(TimingStats, AgreeWithAListOfPulses) {
  std::mt19937 random(1);
  for (int round = 0; round < 1500; ++round) {
    // Now and then long enough for several batches of edges.
    const Sample length = round % 500 == 0 ? 1'000'000 : 2 + random() % 2000;
    // Even rounds have an edge about every one to four samples, odd ones are mostly sparse. The
    // long rounds are even, so they tend to have more edges than one batch takes.
    const unsigned rarity = round % 2 == 0 ? 1 + random() % 4 : 1 + random() % 900;
    std::vector<bool> levels = {random() % 2 == 0};
    std::vector<Sample> edges;
    for (Sample sample = 1; sample < length; ++sample) {
      const bool edge = random() % rarity == 0;
      // Flips the level exactly when there is an edge.
      levels.push_back(levels.back() != edge);
      if (edge) edges.push_back(sample);
    }
    // Every fifth round has one end at 0, where the store holds its initial level, which must not
    // count as an edge.
    const Sample a = round % 5 == 0 ? 0 : random() % length;
    const Sample b = random() % length;

    const TimingStats stats = stats_of(store_of(edges, length, levels[0]), a, b);
    for (const auto& [name, expected] : model(levels, std::min(a, b), std::max(a, b))) {
      // The tolerance is relative, so an expected 0 has to be met exactly.
      ASSERT_NEAR(stats.value(name), expected, expected * 1e-9) << name << " in round " << round;
    }
  }
}

TEST(TimingStats, OnlyTheTotalTimeIsKnownWithoutSamples) {
  for (const TrsStorePtr& store : {TrsStorePtr(), std::make_shared<TrsStore>()}) {
    const TimingStats stats = stats_of(store, 30, 10);
    // Only the names are used here. The range is given backwards, from 30 to 10, and still lasts
    // 20 samples.
    for (const auto& [name, unused] : model({false}, 0, 0)) {
      EXPECT_DOUBLE_EQ(stats.value(name), name == "time_total" ? 20e-6 : 0) << name;
    }
  }
}

TEST(TimingStats, StayFiniteAtTheExtremes) {
  // Three edges on sample 20 make a high pulse and a low pulse of no length, and a period of no
  // length between the two rises there.
  const TrsStorePtr store = store_of({10, 13, 20, 20, 20, 23}, 30);
  // With infinite seconds per sample, times come out infinite or not a number, and `value` must
  // turn both into 0.
  const TimingStats no_rate = stats_of(store, 0, 30, std::numeric_limits<double>::infinity());
  for (const char* name : {"time_total", "time_high", "freq_avg", "freq_min", "freq_max", "low_avg", "no_such"}) {
    EXPECT_EQ(no_rate.value(name), 0) << name;
  }

  const TimingStats whole = stats_of(store, 0, std::numeric_limits<Sample>::max(), 1);
  EXPECT_EQ(whole.value("edges"), 6);
  // Only 6 of the 2^63 - 1 samples are high. The rest, as a double, rounds to 2^63.
  EXPECT_EQ(whole.value("time_low"), 0x1p63);
  // The pulse and the period of no length are not the shortest.
  EXPECT_EQ(whole.value("high_shortest"), 3);
  // The one period with a length runs from the rise at 10 to the rise at 20, so at 1 s per sample
  // it gives 1/10 Hz.
  EXPECT_EQ(whole.value("freq_max"), 0.1);
}

TEST(TimingStats, StopWhenNoLongerWanted) {
  std::vector<Sample> edges(300'000);
  std::iota(edges.begin(), edges.end(), 1);
  int asked = 0;
  // All 300,000 edges would take five batches. The third question is answered with no, so the walk
  // must end there, without a result and without asking again.
  EXPECT_FALSE(compute_timing_stats(store_of(edges, 400'000)->snapshot(), 0, 400'000, 1, [&] { return ++asked < 3; }));
  EXPECT_EQ(asked, 3);
}

TEST(MeasureKinds, KeepEachKnownNameOnceOrFallBackToTheDefaults) {
  // Names are matched by case, so "Edges" is unknown and dropped.
  EXPECT_THAT(normalize_measure_kinds({"edges", "Edges", "edges", "duty_max"}), ElementsAre("edges", "duty_max"));
  EXPECT_THAT(normalize_measure_kinds({"volts"}), ElementsAre("time_total", "freq_avg", "freq_min", "freq_max"));
}

}  // namespace
}  // namespace korvane
