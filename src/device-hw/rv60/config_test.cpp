#include "device-hw/rv60/config.h"

#include <gtest/gtest.h>

namespace korvane::rv60 {
namespace {

TEST(Rv60Config, PutsTheTriggersIntoTheModeWord) {
  const EdgeTrigger edge{0, true};
  const struct {
    TriggerPlan plan;
    StateEdge clock;
    std::uint32_t word;
  } cases[] = {
      {{}, StateEdge::none, 0xCF0},
      {{edge, NoTrigger(), TriggerSequence::a_then_b}, StateEdge::falling, 0xCF8},
      {{edge, edge, TriggerSequence::b_then_a}, StateEdge::both, 0xCBC},
      {{NoTrigger(), ExtTrigger{.rising = true, .fifty_ohm = false}}, StateEdge::none, 0xED0},
      {{ExtTrigger{.rising = false, .fifty_ohm = false}, ExtTrigger{.rising = false, .fifty_ohm = true}},
       StateEdge::rising,
       0x334},
  };
  for (const auto& [plan, clock, word] : cases) EXPECT_EQ(mode_word({.trigger = plan, .state_edge = clock}), word);
}

}  // namespace
}  // namespace korvane::rv60
