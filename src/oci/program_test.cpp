/*
 * Checks the step and loop arithmetic against fixed cases, then plays random chunks on a simulated
 * device and compares them tick by tick with the expected levels. Hardware expands a chunk's loops
 * and checks the spacing of their boundaries. The random tests use one program for many chunks, so
 * state left over after finish_chunk would show in later ones. Each also compares the room
 * reported before finishing with the number of steps handed out.
 */
#include "oci/program.h"

#include <gmock/gmock.h>

#include "support/random_pattern.h"

namespace korvane::oci {
namespace {

using testing::ElementsAre;

const OciConfig CONFIG = {.channels = 4};
const OciStep CHUNK_END = {.kind = OciStepKind::chunk_end};
constexpr Ticks LONGEST_STEP = 511 * 512;

OciStep step(Levels levels, std::uint32_t count, bool scaled = false) {
  return {.levels = levels, .count = count, .scaled = scaled};
}

/// Plays a chunk of finite loops, and checks the distances that the hardware needs.
class Hardware {
 public:
  explicit Hardware(const OciSteps& steps) : steps_(steps) {}

  // Makes one flat pass for the distances, then a second that expands the loops. The steps must
  // hold at least the chunk end, because the last index is taken as size() - 1.
  Timeline play() {
    std::size_t since_boundary = 0;
    bool after_loop = false;  ///< The last boundary was a loop's end, which the chunk's end must not follow closely.
    for (const OciStep& step : steps_) {
      const bool boundary = step.loop_level != NO_LOOP || step.kind == OciStepKind::loop_end ||
                            (step.kind == OciStepKind::chunk_end && after_loop);
      EXPECT_TRUE(!boundary || since_boundary >= CONFIG.min_loop_steps);
      if (boundary) {
        since_boundary = 0;
        after_loop = step.kind == OciStepKind::loop_end;
      }
      // Counted after the reset, so a loop's first step counts towards its own body.
      if (step.kind == OciStepKind::step) ++since_boundary;
    }
    Timeline timeline = play_to_end(false);
    // Playing stops at the first entry that is not a step, so a stray loop end or a pause would
    // leave the index short of the chunk end.
    EXPECT_EQ(index_, steps_.size() - 1);
    return timeline;
  }

 private:
  // Plays up to the next entry that is not a step and leaves the index on it. `entered_loop` marks
  // a call made for a loop's first step, which must then be played and not opened again.
  Timeline play_to_end(bool entered_loop) {
    Timeline timeline;
    for (; steps_.at(index_).kind == OciStepKind::step; ++index_) {
      const OciStep& step = steps_[index_];
      if (std::exchange(entered_loop, false) || step.loop_level == NO_LOOP) {
        timeline.insert(timeline.end(), step.ticks(CONFIG), static_cast<std::uint8_t>(step.levels));
        continue;
      }
      const Timeline body = play_to_end(true);
      // The index now stands on the loop's end, and the outer increment steps over it. An endless
      // loop's repeat of 0 would add nothing here, hence finite loops only.
      for (std::uint32_t pass = 0; pass < steps_[index_].repeat; ++pass) append(timeline, body);
    }
    return timeline;
  }

  const OciSteps& steps_;
  std::size_t index_ = 0;
};

TEST(OciProgram, SplitsDurations) {
  const std::pair<Ticks, OciSteps> cases[] = {{0, {}},
                                              {511, {step(1, 511)}},
                                              {512, {step(1, 1, true)}},
                                              {1000, {step(1, 1, true), step(1, 488)}},
                                              {LONGEST_STEP, {step(1, 511, true)}},
                                              {300'000, {step(1, 511, true), step(1, 74, true), step(1, 480)}}};
  for (const auto& [ticks, expected] : cases) {
    OciSteps steps;
    append_hold(steps, 1, ticks, CONFIG);
    EXPECT_EQ(steps, expected) << ticks;
    EXPECT_EQ(hold_size(ticks, CONFIG), expected.size()) << ticks;
  }
}

TEST(OciProgram, UnrollsAsMuchOfALoopAsTheHardwareNeeds) {
  // In the first row, with 3 steps required, 3 copies lead in and 3 trail. Of the 14 between them,
  // 2 move ahead and 4 loop 3 times. The 13 passes of the second row are fewer than 3 + 2 * 4 + 3,
  // so all of them are unrolled.
  const struct {
    std::size_t body;
    std::uint64_t before;
    std::uint64_t repeat;
    std::string_view shape;  ///< "[" is a loop's first step, and a number its end.
    std::uint64_t since_boundary;
  } cases[] = {{1, 0, 20, ".....[...3...", 3},
               {1, 0, 13, ".............", 13},
               {1, 2, 0, ".[...0", 0},
               {2, 3, 7, "..[...2....", 4},
               {3, 3, 1, "...", 6},
               {3, 3, 3, "[..2...", 3},
               {0, 1, 0, "", 1},
               {0, 1, 5, "", 1}};
  for (const auto& [body, before, repeat, shape, since_boundary] : cases) {
    OciSteps steps;
    EXPECT_EQ(end_loop({OciSteps(body, step(1, 1)), before, repeat}, CONFIG, steps), since_boundary) << shape;
    std::string drawn;
    for (const OciStep& step : steps) {
      const char* mark = step.loop_level == 0 ? "[" : ".";
      drawn += step.kind == OciStepKind::loop_end ? std::to_string(step.repeat) : mark;
    }
    EXPECT_EQ(drawn, shape);
  }
}

TEST(OciProgram, RandomLoopsPlayLikeTheUnrolledProgram) {
  std::mt19937 random(1);
  OciProgram program(CONFIG);
  for (int chunk = 0; chunk < 2000; ++chunk) {
    const Timeline expected = add_random_steps(program, random, 0);
    const std::uint64_t used = CONFIG.chunk_capacity - program.remaining_steps();
    const OciSteps steps = program.finish_chunk(0).value();
    ASSERT_EQ(steps.size(), used) << chunk;
    ASSERT_TRUE(steps.empty() || Hardware(steps).play() == expected) << chunk;
  }
}

TEST(OciProgram, RandomRunsPlayLikeTheirChannels) {
  constexpr Levels IDLE = 0b1010;
  std::mt19937 random(2);
  OciProgram program(CONFIG);
  for (int chunk = 0; chunk < 500; ++chunk) {
    const std::size_t repeat = 1 + random() % 20;
    program.set_repeat(repeat).value();
    std::vector<std::vector<bool>> channels(CONFIG.channels);
    for (auto runs = 1 + random() % 12; runs > 0; --runs) {
      // The lengths are 1, 512 or 1023 ticks, which alone take one plain step, one scaled step, or
      // one of each.
      const OciRun run{random() % channels.size(), random() % 2 == 1, 1 + random() % 3 * 511};
      program.add_run(run.channel, run.level, run.ticks).value();
      channels[run.channel].insert(channels[run.channel].end(), run.ticks, run.level);
    }

    Timeline once(std::ranges::max(channels, {}, &std::vector<bool>::size).size());
    for (std::size_t channel = 0; channel < channels.size(); ++channel) {
      std::vector<bool>& levels = channels[channel];
      // With this IDLE, channels 1 and 3 are expected high when they have no runs.
      levels.resize(once.size(), levels.empty() ? (IDLE & channel_bit(channel)) != 0 : bool(levels.back()));
      for (std::size_t tick = 0; tick < once.size(); ++tick) once[tick] |= int(levels[tick]) << channel;
    }
    Timeline expected;
    for (std::size_t pass = 0; pass < repeat; ++pass) append(expected, once);

    const std::uint64_t used = CONFIG.chunk_capacity - program.remaining_steps();
    const OciSteps steps = program.finish_chunk(IDLE).value();
    ASSERT_EQ(steps.size(), used) << chunk;
    ASSERT_TRUE(Hardware(steps).play() == expected) << chunk;
  }
  EXPECT_THAT(program.finish_chunk(IDLE).value(), ElementsAre());
}

TEST(OciProgram, KeepsWithinTheCapacity) {
  const OciConfig small = {.channels = 1, .chunk_capacity = 13};
  OciProgram steps(small);
  EXPECT_EQ(steps.add_step(1, 13 * LONGEST_STEP).error(), "the chunk would need 14 steps, and holds 13");
  EXPECT_FALSE(steps.add_step(1, std::numeric_limits<Ticks>::max()));
  // An open loop counts as it will be emitted.
  steps.start_loop(0).value();
  // One copy of the 5 steps ahead, one inside and the loop end make 11, and the chunk end makes
  // 12. A sixth step in the body would make it 14.
  steps.add_step(1, 5 * LONGEST_STEP).value();
  EXPECT_EQ(steps.remaining_steps(), 1);
  EXPECT_FALSE(steps.add_step(1, 1));
  steps.end_loop().value();
  steps.add_pause().value();
  EXPECT_FALSE(steps.add_pause());
  EXPECT_EQ(steps.finish_chunk(0)->size(), 13);

  OciProgram runs(small);
  runs.add_run(0, true, 1).value();
  // The channel's total saturates. A sum that wrapped round would look like a short run and be
  // accepted.
  EXPECT_FALSE(runs.add_run(0, false, std::numeric_limits<Ticks>::max()));
  // One step played 20 times takes 5 + 4 + 3 steps, a loop end and the chunk end, so 14 in all.
  EXPECT_FALSE(runs.set_repeat(20));
  EXPECT_THAT(runs.finish_chunk(0).value(), ElementsAre(step(1, 1), CHUNK_END));
}

}  // namespace
}  // namespace korvane::oci
