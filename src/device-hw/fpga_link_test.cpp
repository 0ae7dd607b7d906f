/*
 * Checks the encodings against worked values, and the trigger upload against the exact words that
 * a simulated link records.
 */
#include "device-hw/fpga_link.h"

#include <gmock/gmock.h>

#include "simulators/direct_link.h"

namespace korvane {
namespace {

TEST(FpgaLink, KnowsWhichRatesTheDeviceCanMake) {
  const std::pair<std::uint32_t, std::uint32_t> dividers[] = {{250'000'000, 0}, {125'000'000, 1}, {62'500'000, 1},
                                                              {25'000'000, 4},  {1'000'000, 124}, {500'000, 249}};
  for (const auto& [rate, divider] : dividers) EXPECT_EQ(fpga_rate_divider(rate), divider) << rate;
  // 486381 lies just below the lowest rate, 1000001 does not divide the base clock, and 200000000
  // lies between the two fastest rates.
  for (const std::uint32_t rate : {0, 400'000, 486'381, 1'000'001, 200'000'000}) {
    EXPECT_EQ(fpga_rate_divider(rate).error(), fmt::format("unsupported sample rate {} Hz", rate));
  }
}

TEST(FpgaLink, EncodesThresholdsAndThePretriggerShare) {
  // The first two and the last are clamped at the ends of the converter's range.
  const std::pair<std::uint16_t, int> codes[] = {{0, 255}, {1650, 255}, {3300, 148}, {5000, 33}, {65535, 0}};
  for (const auto& [millivolts, code] : codes) EXPECT_EQ(fpga_threshold_code(millivolts), code) << millivolts;
  EXPECT_EQ(fpga_pretrigger_code(0.5F, true), 127);
  EXPECT_EQ(fpga_pretrigger_code(1.5F, true), 229);
  EXPECT_EQ(fpga_pretrigger_code(0.5F, false), 0);
}

TEST(FpgaLink, StrobesEachByteOfATriggerProgram) {
  DirectLink link;
  ASSERT_TRUE(upload_fpga_triggers(link, {.words = {0, 0xAB00, 0}, .clk_div = 392}, {.words = {0x12}}, 127));
  const std::vector<std::uint32_t>& words = link.fpga.words;
  // Two commands per byte: 3 words of 8 bytes make 48, one word makes 16, and sizes and dividers
  // add 3.
  ASSERT_EQ(words.size(), 48 + 16 + 3);
  // Address 9 of the first table, with strobe A set and then cleared.
  EXPECT_EQ(words[18], 0x060D5809);
  EXPECT_EQ(words[19], 0x06055809);
  EXPECT_EQ(words[48], 0x06109000);
  EXPECT_THAT(std::vector(words.end() - 3, words.end()), testing::ElementsAre(0x057F0103, 0x07000188, 0x08000000));
}

}  // namespace
}  // namespace korvane
