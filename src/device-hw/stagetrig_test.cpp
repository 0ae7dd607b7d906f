/*
 * Compares compiled programs with expected words bit for bit, and refusals with their full
 * messages. The cases run from the public functions down through parsing, expansion and encoding,
 * on profiles with different layouts, so a change in any pass shows up as a different word.
 */
#include "device-hw/stagetrig.h"

#include <gmock/gmock.h>

namespace korvane::stagetrig {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// Each character is a channel's cell: X, 0, 1, / for a rise or \ for a fall.
TrigStep step(std::string_view cells, std::optional<double> t_min = {}, std::optional<double> t_max = {}) {
  TrigStep step{.t_min = t_min, .t_max = t_max};
  // The position in the string becomes the number of the `StepCell`, so the string must follow
  // that enum's order. Another character would give `npos`, which stands for no cell.
  for (const char cell : cells) step.cells.push_back(static_cast<StepCell>(std::string_view("X01/\\").find(cell)));
  return step;
}

TEST(Stagetrig, EncodesTimesOnTheFastestClockThatHoldsThem) {
  const TrigProgram program = *compile(StepsTrigger{{step("1XXXXXXXX"), step("X/XXXXXXX", {}, 1e-3)}}, RV40_PROFILE);
  // In the second word channel 1 is high (bit 33) and the other eight are masked from bit 41 on.
  // Bit 4 says that there is no minimum, and the field at bit 21 holds 0x1FD, the 509 ticks of 1
  // ms.
  EXPECT_THAT(program.words, ElementsAre(0x0003FC0180000030, 0x0003FA023FA00010));
  EXPECT_EQ(program.clk_div, 392);
  EXPECT_EQ(program.clock_hz, 508'905);
  EXPECT_FALSE(program.cut_to);
}

TEST(Stagetrig, SaysWhenItCutsATime) {
  const TrigProgram program = *compile(PulseTrigger{.channel = 0, .high = true, .min_width = 1.0}, RV40_PROFILE);
  EXPECT_EQ(program.clk_div, 65534);
  EXPECT_EQ(program.clock_hz, 3051);
  // The third word is the end of the pulse, which carries the limits. Ten bits are taken, one more
  // than the field has, so a spill into bit 19 would show.
  EXPECT_EQ(program.words[2] >> 10 & 0x3FF, 511);
  EXPECT_EQ(program.cut_to, 511.0 / 3051);
}

// The last case shows the whole expansion: low, high and a check of channels 1 and 3 for the first
// rise; an inserted low and a check of channel 1 alone, the condition that both steps share; then
// high and the second step's check.
TEST(Stagetrig, TurnsEveryTriggerIntoLevels) {
  // An NX word: 0x80000000 level, 0x40000000 inserted, 0x100000 change, 0x3C0 mask, 0x30 no times, 0xF value.
  const struct {
    TriggerDef trigger;
    std::vector<std::uint64_t> words;
  } cases[] = {
      {NoTrigger(), {}},
      {ExtTrigger{true, true}, {}},
      {EdgeTrigger{3, true}, {0x800001F0, 0x1F8}},
      {EdgeTrigger{0, false}, {0x800003B1, 0x3B0}},
      {LogicTrigger{{1, 2, 1}}, {0x100270}},
      {PulseTrigger{0, true}, {0x800003B0, 0x3B1, 0x3B0}},
      {StepsTrigger{{step("1XXX", 2, 1)}}, {0x800003B1}},
      {StepsTrigger{{step("1XXX"), step("/XXX")}}, {0x800003B1, 0x3B0, 0x3B1}},
      {StepsTrigger{{step("/1X0"), step("/1X1")}},
       {0x800003B0, 0x3B1, 0x80000133, 0x400003B0, 0xC0000332, 0x3B1, 0x8000013B}},
  };
  for (const auto& [trigger, words] : cases) {
    const TrigProgram program = *compile(trigger, NX_PROFILE);
    // No case keeps a time, as the limits of a first step are dropped, so the clock stays
    // undivided.
    EXPECT_EQ(program.words, words);
    EXPECT_EQ(program.clk_div, 0);
    EXPECT_EQ(program.clock_hz, 100'000'000);
  }
}

TEST(Stagetrig, RefusesWhatNoEngineCanWaitFor) {
  const std::pair<TriggerDef, std::string> cases[] = {
      {EdgeTrigger{4, true}, "trigger channel 4 out of range (device has 4)"},
      {LogicTrigger{{0, 7}}, "trigger channel 7 out of range (device has 4)"},
      {LogicTrigger(), "logic trigger needs at least one channel"},
      {PulseTrigger{0, true, 1e-6, 1e-6}, "pulse min width must be shorter than max width"},
      {StepsTrigger(), "multistep trigger needs at least one step"},
      {StepsTrigger{{step("1XX")}}, "step 1 has 3 cells, device has 4 channels"},
      {StepsTrigger{{step("/\\XX")}}, "step 1 has more than one edge"},
      {StepsTrigger{{step("1XXX"), step("XXXX")}}, "step 2 is empty"},
      {StepsTrigger{{step("1XXX"), step("0XXX", 2e-3, 1e-3)}}, "step 2: T min must be < T max"},
      {StepsTrigger{std::vector(65, step("/XXX"))}, "trigger sequence too long (130 steps after expansion, max 128)"},
  };
  // Of the 65 equal rises the first makes two stages, and each later one adds a low and a high: 2
  // + 64 * 2 = 130.
  for (const auto& [trigger, error] : cases) EXPECT_EQ(compile(trigger, DM70_PROFILE).error(), error);
}

TEST(Stagetrig, GivesEachTk800GroupItsShareOfTheSameSteps) {
  constexpr std::uint64_t ALL_MASKED = std::uint64_t{0x3FFFF} << 45;
  constexpr std::uint64_t WATCHES_FIRST = std::uint64_t{0x3FFFE} << 45;
  constexpr std::uint64_t FIRST_HIGH = 1 << 27;
  constexpr std::uint64_t LEVEL = 1 << 26;
  constexpr std::uint64_t NO_TIMES = 3;
  // The rise is on channel 18, which is channel 0 of the second group. The first group sees
  // nothing of it, yet gets a second word too, so both programs keep the same length.
  const StepsTrigger trigger{{step(std::string(36, 'X')), step(std::string(18, 'X') + "/" + std::string(17, 'X'))}};
  EXPECT_THAT(compile_tk800(trigger, 36, 0)->words,
              ElementsAre(ALL_MASKED | LEVEL | NO_TIMES, ALL_MASKED | LEVEL | NO_TIMES));
  EXPECT_THAT(compile_tk800(trigger, 36, 18)->words,
              ElementsAre(ALL_MASKED | LEVEL | NO_TIMES, WATCHES_FIRST | FIRST_HIGH | NO_TIMES));
  EXPECT_THAT(compile_tk800(NoTrigger(), 36, 18)->words, IsEmpty());
}

}  // namespace
}  // namespace korvane::stagetrig
