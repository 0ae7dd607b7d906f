#include "core/rfc3339.h"

#include <gmock/gmock.h>

namespace korvane {
namespace {

TEST(Rfc3339, HasTheShortestExactFractionAndANumericOffset) {
  const struct {
    std::chrono::nanoseconds past_the_second;
    std::string fraction;
  } cases[] = {{0ns, ""}, {250ms, "\\.250"}, {1us, "\\.000001"}, {123'456'700ns, "\\.123456700"}};
  for (const auto& [past_the_second, fraction] : cases) {
    EXPECT_THAT(format_rfc3339(WallClock::from_time_t(1'791'029'109) + past_the_second),
                testing::MatchesRegex("2026-10-0.T..:..:09" + fraction + "[+-][0-9]{2}:[0-9]{2}"));
  }
}

}  // namespace
}  // namespace korvane
