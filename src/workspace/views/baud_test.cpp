/*
 * Builds serial lines from pulse widths and checks the estimates, including the fallbacks and the
 * limit on transitions.
 */
#include "workspace/views/baud.h"

#include <numeric>

#include <gtest/gtest.h>

#include "support/stores.h"

namespace korvane {
namespace {

BaudEstimate estimate(std::vector<Sample> widths, std::uint64_t sample_rate) {
  // Turns widths into the samples of the transitions: 104, 20, 208 become 104, 124, 332.
  std::partial_sum(widths.begin(), widths.end(), widths.begin());
  return estimate_baud(store_of(widths, 1'000'000)->snapshot(), sample_rate);
}

TEST(EstimateBaud, TakesTheShortestRecurringPulseForABit) {
  const struct {
    const char* what;
    std::vector<Sample> widths;
    std::uint64_t sample_rate;
    BaudEstimate expected;
  } cases[] = {
      {"no edges", {}, 1000, {0, 0}},
      {"only glitches", {5, 5, 5, 5}, 1000, {0, 0}},
      {"rare short pulses", {104, 20, 208, 104, 20, 104}, 1'000'000, {1e6 / 104, 9600}},
      {"nothing recurs", {30, 6, 30}, 10'500, {1750, 1200}},
      {"a tie", {10}, 2050, {205, 110}},
      {"no sample rate", {10}, 0, {0, 110}},
  };
  for (const auto& [what, widths, sample_rate, expected] : cases) {
    EXPECT_EQ(estimate(widths, sample_rate), expected) << what;
  }
}

TEST(EstimateBaud, LooksAtTheFirstThousandTransitions) {
  // These 999 widths and the start of the line just fill the 1000 entries examined, so 10 occurs
  // three times and the rate is 1000 / 10.
  std::vector<Sample> widths(996, 100);
  widths.insert(widths.end(), {10, 10, 10});
  EXPECT_EQ(estimate(widths, 1000).real, 100);
  // One more pulse in front pushes the last 10 out. Two are too few to recur, so the bit is 100.
  widths.insert(widths.begin(), 100);
  EXPECT_EQ(estimate(widths, 1000).real, 10);
}

}  // namespace
}  // namespace korvane
