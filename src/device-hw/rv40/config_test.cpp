/*
 * Checks the configuration message byte by byte: the mode byte at index 8, the pretrigger byte at
 * 10, then a whole message and the refusal of a program that is too long.
 */
#include "device-hw/rv40/config.h"

#include <gmock/gmock.h>

namespace korvane::rv40 {
namespace {

using testing::ElementsAre;

const EdgeTrigger EDGE{0, true};

Bytes message_of(const RvConfig& config) { return configuration_message(config, {}, {}).value(); }

TEST(Rv40Config, PutsTheTriggersIntoTheModeByte) {
  // The last case has B external and falling, so bits 0, 1, 2 and 6 make 0x47; B's termination
  // setting overrides A's.
  const struct {
    TriggerPlan plan;
    std::uint8_t mode;
  } cases[] = {
      {{}, 0x9B},
      {{EDGE, NoTrigger(), TriggerSequence::a_then_b}, 0x9B},
      {{EDGE, EDGE, TriggerSequence::b_then_a}, 0x93},
      {{ExtTrigger{.rising = false, .fifty_ohm = true}, EDGE}, 0xA5},
      {{ExtTrigger{.rising = true, .fifty_ohm = true}, ExtTrigger{.rising = false, .fifty_ohm = false}}, 0x47}};
  for (const auto& [plan, mode] : cases) EXPECT_EQ(message_of({.trigger = plan})[8], mode);
}

TEST(Rv40Config, ScalesThePretriggerShare) {
  // A full share gives 206 rather than 230, so pretrigger_share caps it; a negative one gives 0.
  for (const auto& [share, byte] : {std::pair{0.1F, 23}, {0.5F, 115}, {1.0F, 206}, {-1.0F, 0}}) {
    EXPECT_EQ(message_of({.trigger = {EDGE}, .pretrigger_ratio = share})[10], byte) << share;
  }
}

TEST(Rv40Config, SendsOnlyTheProgramsThatHaveSteps) {
  const RvConfig config{.pretrigger_ratio = 0.5, .thresholds_mv = {1801, 3300, 3301}};
  // 392 is 0x0188, sent low byte first as 0x88, 1. A has no steps, so PROGRAM_A is absent.
  EXPECT_THAT(
      configuration_message(config, {.clk_div = 0x10000}, {.words = {0x0807060504030201}, .clk_div = 392}).value(),
      ElementsAre(0xF1, 0, 0, 0, 0xFF, 0xFF, 0, 1, 0x9B, 0, 0, 4, 2, 1, 0x88, 1, 0xF5, 1, 2, 3, 4, 5, 6, 7, 8, 0xF0,
                  0xE3));
  EXPECT_EQ(configuration_message(config, {.words = std::vector<std::uint64_t>(129)}, {}).error(),
            "trigger sequence too long: 129 steps, the device holds 128");
}

}  // namespace
}  // namespace korvane::rv40
