#include "core/saturate.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t HIGHEST = std::numeric_limits<std::int64_t>::max();

TEST(Saturate, ArithmeticStopsAtTheEndItPasses) {
  EXPECT_EQ(saturating_add(HIGHEST, 1), HIGHEST);
  EXPECT_EQ(saturating_add(LOWEST, -1), LOWEST);
  EXPECT_EQ(saturating_sub(std::int64_t{0}, LOWEST), HIGHEST);
  EXPECT_EQ(saturating_sub(1U, 2), 0);
  EXPECT_EQ(saturating_mul(LOWEST, -1), HIGHEST);
  EXPECT_EQ(saturating_mul(HIGHEST, -2), LOWEST);
  EXPECT_EQ(saturating_mul(-3, 4), -12);
}

TEST(Saturate, CastsGiveTheNearestValue) {
  const std::pair<double, std::int64_t> cases[] = {
      {-1.9, -1}, {0x1p63, HIGHEST}, {-0x1p63, LOWEST}, {-INFINITY, LOWEST}, {NAN, 0}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(saturate_cast<std::int64_t>(value), expected) << value;
  EXPECT_EQ(saturate_cast<std::uint8_t>(-0.5), 0);
  EXPECT_EQ(saturate_cast<std::uint8_t>(-1), 0);
  EXPECT_EQ(saturate_cast<std::int64_t>(~std::uint64_t{0}), HIGHEST);
}

}  // namespace
}  // namespace korvane
