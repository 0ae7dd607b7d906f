#include "script/api/pattern_run.h"

#include <gmock/gmock.h>

#include "support/recording_generator.h"
#include "support/script_runs.h"
#include "support/stores.h"

namespace korvane {
namespace {

using testing::ElementsAre;

Script pattern_script(std::string_view body) {
  return script_with(fmt::format("function on_pattern_generate() {{ const K = Korvane; {} }}", body));
}

class PatternRun : public testing::Test {
 protected:
  PatternOutcome upload(std::string_view body) {
    return run_pattern_generator(pattern_script(body), context_of(), {}, device);
  }

  RecordingGenerator device;
};

TEST_F(PatternRun, HandsOverChunksWithTheOutputsAsSet) {
  const PatternOutcome outcome = upload(R"(
    K.builder_set_io(1, "open_drain_pull_up");
    K.builder_set_idle_level(2, 1);
    K.builder_set_out_voltage(3, 1800);
    K.builder_set_clock_output(8, 1);
    K.builder_set_clock_output(17, 1e9);
    K.builder_start_chunk();
    K.builder_add_step((1n << 53n) + 1n, 10.9);
    K.builder_add_step(2, -1);
    console.log(K.builder_get_max_chunk_size(), K.builder_get_remaining_trs(), K.builder_wait_done(5));
    K.builder_start_chunk();
    console.log(K.builder_wait_done(5), K.builder_wait_done());
    K.builder_set_clock_output(8, 0);
    K.builder_add_pause();)");
  EXPECT_TRUE(outcome.result && outcome.pausable && outcome.chunks == 2);
  EXPECT_THAT(outcome.logs,
              ElementsAre("[warn] Korvane.builder_set_clock_output: 1 Hz is out of range, using 7 Hz",
                          "[warn] Korvane.builder_set_clock_output: 1000000000 Hz is out of range, using 62500000 Hz",
                          "57500 57498 true", "false true"));

  using enum oci::OciStepKind;
  const oci::OciChunk& first = device.chunks.at(0);
  EXPECT_EQ(first.steps, (oci::OciSteps{{.levels = oci::channel_bit(53) | 1, .count = 10}, {.kind = chunk_end}}));
  EXPECT_TRUE(first.io_types[0] == oci::IoType::floating && first.io_types[1] == oci::IoType::open_drain_pull_up);
  EXPECT_TRUE(first.idle_levels == 0b100 && first.out_mv[2] == 3300 && first.out_mv[3] == 1800);
  EXPECT_TRUE(first.clock_outputs[0] == 7 && first.clock_outputs[1] == 62'500'000);
  const oci::OciChunk& second = device.chunks.at(1);
  EXPECT_EQ(second.steps, (oci::OciSteps{{.kind = pause}, {.kind = chunk_end}}));
  EXPECT_TRUE(!second.clock_outputs[0] && second.out_mv[3] == 1800);
}

TEST_F(PatternRun, NamesTheMistake) {
  const std::pair<const char*, const char*> cases[] = {
      {"K.builder_set_io(54, 'float')", "set_io: channel 54 does not exist"},
      {"K.builder_set_io(0, 'up')",
       R"(set_io: the type must be "push_pull", "open_drain_no_pull", "open_drain_pull_up" or "float")"},
      {"K.builder_set_idle_level(0, 2)", "set_idle_level: the level must be 0 or 1"},
      {"K.builder_set_out_voltage(0, 3301)",
       "set_out_voltage: the millivolts must be a whole number from 1800 to 3300"},
      {"K.builder_set_clock_output(9, 100)", "set_clock_output: only channels 8, 17, 26, ... can put out a clock"},
      {"K.builder_add_step(1 << 31, 1)",
       "add_step: the levels must be a whole number from 0 to 2^53 - 1, or a BigInt from 0 to 2^64 - 1"},
      {"K.builder_add_step(0, NaN)", "add_step: the ticks must be a finite number"},
      {"K.builder_add_step(0, 511 * 512 * 57501)", "add_step: the chunk would need 57502 steps, and holds 57500"},
      {"K.builder_loop_start(2 ** 28)", "loop_start: the count must be a whole number from 0 to 268435455"},
      {"for (;;) K.builder_loop_start(2)", "loop_start: loops nest at most 3 deep"},
      {"K.builder_loop_end()", "loop_end: Invalid loop sequence: calling loop_end without any active loops"},
      {"K.builder_loop_start(2); K.builder_add_pause()", "add_pause: Cannot insert pause inside a loop"},
      {"K.builder_loop_start(2); K.builder_start_chunk()", "start_chunk: a loop is still open"},
      {"K.builder_add_step(0, 1); K.builder_add_run(0, 1, 1)",
       "add_run: this pattern is built from steps, and steps and runs cannot be mixed"}};
  for (const auto& [body, text] : cases) {
    EXPECT_EQ(upload(body).result.error(), std::string("test.js:1: [error] Korvane.builder_") + text);
  }
  EXPECT_EQ(upload("K.builder_loop_start(2)").result.error(),
            "test.js: cannot start the last chunk: a loop is still open");
  EXPECT_TRUE(device.chunks.empty());
}

TEST_F(PatternRun, ReportsTheDevicesFailureAndKeepsTheConsole) {
  device.on_play = [] { return fail("unplugged"); };
  const PatternOutcome outcome = upload("console.log('before'); K.builder_add_run(0, 1, 1); K.builder_start_chunk()");
  EXPECT_EQ(outcome.result.error(), "test.js:1: [error] Korvane.builder_start_chunk: unplugged");
  EXPECT_THAT(outcome.logs, ElementsAre("before"));
  EXPECT_EQ(outcome.chunks, 0);
}

TEST_F(PatternRun, AStopDoesNotLookLikeTheEndOfAWait) {
  device.on_play = [&] {
    device.stopped = true;
    return Result<void>();
  };
  const PatternOutcome outcome =
      upload("K.builder_add_step(0, 1); K.builder_start_chunk(); K.builder_wait_done(); console.log('went on')");
  EXPECT_EQ(outcome.result.error(), "the script was stopped");
  EXPECT_THAT(outcome.logs, ElementsAre());
}

TEST(PatternPreview, LastsAsLongAsItsChunksWithinTheLengthAskedFor) {
  const struct {
    const char* body;
    Sample samples;
    std::vector<Sample> edges;
  } cases[] = {{"", 1, {}},
               {"K.builder_set_repeat_count(2); pulse()", 8, {3, 4, 7}},
               {"K.builder_set_repeat_count(1e300); pulse()", 11, {3, 4, 7, 8}},
               {"for (;;) try { pulse(); K.builder_start_chunk(); K.builder_wait_done() } catch {}", 11, {3, 4, 7, 8}}};
  for (const auto& [body, samples, edges] : cases) {
    const Script script = pattern_script(std::string(R"(
      K.builder_set_io(3, "push_pull");
      const pulse = () => { K.builder_add_run(3, 0, 375); K.builder_add_run(3, 1, 125); };)") +
                                         body);
    const PatternPreview preview = preview_pattern_generator(script, context_of(), {}, 11, false);
    EXPECT_EQ(preview.outcome.result, Result<void>()) << body;
    EXPECT_EQ(preview.samples, samples) << body;
    EXPECT_EQ(edges_of(preview.stores.at(3)), edges) << body;
  }
}

TEST(PatternPreview, KeepsToTheLimitOnOutput) {
  Script script = pattern_script(R"(
    K.builder_set_io(0, "push_pull");
    for (let level = 0; ; level ^= 1) { K.builder_add_step(level, 125); K.builder_start_chunk(); })");
  script.limits.output_bytes = 1000;
  EXPECT_EQ(preview_pattern_generator(script, context_of(), {}, 1'000'000, false).outcome.result.error(),
            "out of memory");
}

}  // namespace
}  // namespace korvane
