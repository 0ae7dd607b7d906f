// Pattern scripts on a TK800, whose outputs its own capture sees.
#include "simulators/tk800_fixture.h"
#include "support/decoding.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// Where a capture of a million samples without a trigger has its trigger point. A tick is 8 samples.
constexpr Sample TRIGGER = 10'000;
// The trigger point lies one percent into this length, so 990,000 samples remain for a pattern to
// play in.
constexpr Sample LENGTH = 1'000'000;

// The fixture plays no signal of its own, so the edges in a capture come from the pattern
// generator. Each test installs a script with use_pattern and then compares the stored samples
// with a preview or with edges worked out by hand.
class Tk800Pattern : public Tk800Test {
 protected:
  static constexpr Channel CHANNELS = 54;

  Tk800Pattern() {
    plug_in(TK830);
    // An empty signal must be in place before captures start, or its edges would mix with those of
    // the outputs.
    device->state()->signal = {};
    connect(TK830);
  }

  /// Channels 0, 20 and 53 are outputs, and `step` takes their levels as its three bits.
  void use_pattern(std::string_view body, int chunks = 1) {
    // The doubled braces are fmt's escape for the script's own braces, and the last placeholder
    // takes the body. The masks are moved to the channel's bit: 2 shifted by 19 is bit 20 and 4
    // shifted by 51 is bit 53, so step(5, 1) raises channels 0 and 53 for one tick.
    install_script(server(), "pattern.js",
                   fmt::format(R"(function on_pattern_generate() {{
        for (const channel of [0, 20, 53]) Korvane.builder_set_io(channel, "push_pull");
        const step = (bits, ticks) =>
            Korvane.builder_add_step(BigInt(bits & 1) | BigInt(bits & 2) << 19n | BigInt(bits & 4) << 51n, ticks);
        {} }})",
                               body));
    // A failed assertion here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(client().request("add_pattern", R"("file_name":"pattern.js","values":[])")["error"], Json());
    // The generator's counters are set anew each time, because some tests install several scripts
    // one after another on the same device.
    device->state()->generator.chunks_expected = chunks;
    device->state()->generator.chunks_played = 0;
  }

  /// What a preview shows, as a signal that is low until the pattern starts at `start`.
  KnownSignal previewed(Sample start) {
    client().send("preview_pattern");
    client().await("pattern_preview", [](const Json& event) { return event["status"] == "done"; });
    KnownSignal shown;
    for (Channel channel = 0; channel < CHANNELS; ++channel) {
      std::vector<Sample> edges;
      for (const auto [sample, level] : stored_transitions(channel)) {
        // An even number of edges so far means that the signal is low. A transition that repeats
        // the present level is dropped, so an initial low adds nothing, while an initial high at
        // sample 0 becomes an edge at `start`.
        if (level != (edges.size() % 2 == 1)) edges.push_back(start + sample);
      }
      shown.set_channel(channel, edges);
    }
    return shown;
  }
};

// The script mixes nested loops, two chunks and all three kinds of pin settings, so a difference
// between the preview's reading of the steps and the device's shows up as a differing edge.
TEST_F(Tk800Pattern, ADeviceRunCapturesWhatItsPreviewShowed) {
  use_pattern(R"(
      Korvane.builder_set_clock_output(17, 1000000);
      Korvane.builder_set_out_voltage(20, 1800);
      Korvane.builder_set_idle_level(53, 1);
      step(7, 1000);
      Korvane.builder_loop_start(9);
        step(1, 3); step(2, 5);
        Korvane.builder_loop_start(20); step(4, 2); step(5, 1); Korvane.builder_loop_end();
        step(6, 600);
      Korvane.builder_loop_end();
      Korvane.builder_start_chunk();
      if (!Korvane.builder_wait_done()) throw new Error("not done");
      Korvane.builder_loop_start(0); step(3, 700); step(4, 11); Korvane.builder_loop_end();)",
              2);
  const KnownSignal shown = previewed(TRIGGER);
  // Each of the 9 outer passes runs the inner loop 20 times, and each of those raises and drops
  // channel 0 once, which gives at least 40 edges a pass. Without this bound, an empty preview
  // could match an empty capture.
  ASSERT_GT(shown.edges(0, 0, LENGTH).size(), 9 * 40);

  const Json end = client().capture();
  ASSERT_EQ(end["state"], "done") << end;
  expect_captured(shown, CHANNELS, 0, LENGTH);
  EXPECT_THAT(server().console(), HasSubstr("pattern generator [pattern.js]: done, 2 chunk(s) generated"));
  const auto state = device->state();
  EXPECT_FALSE(state->generator.running);
  // The expected values fit groups of 18 channels that are numbered from the top. Channel 17 is
  // then in group 2, channel 20 in group 1, and channel 53 in group 0 as bit 53 - 36 = 17.
  EXPECT_THAT(state->settings.groups[2].clock_outputs, ElementsAre(std::nullopt, 1'000'000));
  EXPECT_EQ(state->settings.groups[1].banks[0].level, 1800);
  EXPECT_EQ(state->settings.groups[0].idle_levels, 1 << 17);
}

TEST_F(Tk800Pattern, TheDeviceTakesAChunkThatIsFilledToTheLastStep) {
  // Odd and even steps alternate between high and low, so neighbouring steps never merge and each
  // one makes an edge. At 8 samples a step, 57,491 edges take 459,928 samples, which still fits
  // after the trigger point.
  use_pattern("for (let index = 1; Korvane.builder_get_remaining_trs() > 0; ++index) step(index % 2, 1);");
  const KnownSignal shown = previewed(TRIGGER);
  ASSERT_GT(shown.edges(0, 0, LENGTH).size(), 57'490);
  const Json end = client().capture();
  ASSERT_EQ(end["state"], "done") << end;
  expect_captured(shown, CHANNELS, 0, LENGTH);
}

TEST_F(Tk800Pattern, APatternThatDoesNotWaitForTheTriggerCanCauseIt) {
  use_pattern("step(1, 20000); step(2, 100); step(0, 1);");
  // The generator must start by itself here, because the trigger is the edge that it makes on
  // channel 20.
  client().send("set_generate_on_trigger", R"("enabled":false)");
  const Json end = client().capture(R"("samples":100000,)" + trigger_field(edge_trigger(20)));
  ASSERT_EQ(end["state"], "done") << end;
  // The first step holds channel 0 high for 160,000 samples, longer than the 50,000 before the
  // trigger, so the capture begins high. Channel 0 falls as channel 20 rises, and 100 ticks later,
  // at 50,800, channel 20 falls too.
  expect_captured(KnownSignal().set_channel(0, {50'000}, true).set_channel(20, {50'000, 50'800}), CHANNELS, 0, 100'000);
}

TEST_F(Tk800Pattern, APauseHoldsUntilTheResumeAndADecoderReadsTheSyncPoints) {
  use_pattern("step(1, 10); step(0, 20); Korvane.builder_add_pause(); step(4, 30); step(0, 1);");
  client().send("start_capture");
  client().await("pattern_generator", [](const Json& event) { return event["generator"]["paused"] == true; });
  EXPECT_FALSE(device->state()->generator.ready);
  client().send("resume_pattern");
  client().await_state("done");
  EXPECT_TRUE(server().logs("pattern generator: generation resumed"));
  // The steps before the pause last 10 + 20 ticks, which are 240 samples. The sync points expected
  // below put the resume at 11,240, so the pause itself fills 1,000 samples.
  const Sample resumed = TRIGGER + 240 + SimulatedGenerator::PAUSE_SAMPLES;
  expect_captured(KnownSignal().set_channel(0, {TRIGGER, TRIGGER + 80}).set_channel(53, {resumed, resumed + 240}),
                  CHANNELS, 0, LENGTH);

  // The full stop after the list lets the expected text match only if no further sync point
  // follows. The four points fall on the edges of channels 0 and 53.
  install_script(server(), "sync.js", R"(function on_decode_signals() {
      const points = Array.from({length: Korvane.oci_sync_get_count()}, (_, index) => Korvane.oci_sync_get_step(index));
      console.log(points.map(point => `${point.sample_index}:${point.value}`).join(" ") + ".");
  })");
  add_decoder(client(), "sync.js");
  EXPECT_TRUE(server().logs(" 10000:true 10080:false 11240:true 11480:false."));
}

TEST_F(Tk800Pattern, APausedGenerationOutlivesItsCaptureAndItsScript) {
  // Attaching again makes the server send a new snapshot, so this reads the present state and not
  // an event from earlier.
  const auto paused = [&] {
    client().attach(workspace_id);
    return client().snapshot("pattern_generator")["generator"]["paused"];
  };
  use_pattern("step(1, 10); Korvane.builder_add_pause(); step(4, 30); step(0, 1);");
  client().send("start_capture");
  client().await("pattern_generator", [](const Json& event) { return event["generator"]["paused"] == true; });
  client().send("stop_capture");
  client().await_state("done");
  EXPECT_EQ(paused(), true);

  // The script is gone before the resume, so what is left of the generation has to go on without
  // it.
  client().send("remove_pattern");
  client().send("resume_pattern");
  EXPECT_TRUE(server().logs("pattern generator: generation resumed"));
  EXPECT_FALSE(device->state()->generator.paused);
  // The resumed generation still counts as running, and the capture at the end has to cope with
  // that.
  EXPECT_TRUE(device->state()->generator.running);
  use_pattern("step(1, 10);");
  EXPECT_EQ(paused(), false);

  // The device is free for the next run, which takes the generation over.
  EXPECT_EQ(client().capture()["state"], "done");
  EXPECT_TRUE(server().logs("pattern generator [pattern.js]: done, 1 chunk(s) generated"));
}

// Three causes are tried: a script that throws, an upload that fails and a script that never
// returns. The first two end the capture with the same detail, and the log names the upload error.
TEST_F(Tk800Pattern, ACaptureDoesNotWaitForAPatternThatCannotCome) {
  constexpr const char* NOT_ARMED = "the pattern generator script produced nothing, so the capture was not armed";
  use_pattern(R"(throw new Error("no luck");)");
  EXPECT_EQ(client().capture()["detail"], NOT_ARMED);

  use_pattern("step(1, 10);");
  d3xx.fail_calls("FT_WritePipe", 4);
  EXPECT_EQ(client().capture()["detail"], NOT_ARMED);
  EXPECT_THAT(server().console(), HasSubstr("pattern generator: upload to group 0 failed (FTD3XX error 4 (IO_ERROR))"));

  // This script never ends by itself, so the capture stays in "configuring" until the stop
  // interrupts the script too.
  use_pattern("while (true);");
  client().send("start_capture");
  client().await_state("configuring");
  client().send("stop_capture");
  client().await_state("done");
  EXPECT_THAT(requests(SimulatedTk800::acquisition), testing::IsEmpty());
}

TEST_F(Tk800Pattern, ALongWaitLeavesANoteOfWhatTheGroupsReport) {
  use_pattern("step(1, 10); Korvane.builder_start_chunk(); Korvane.builder_wait_done(3000);");
  // Channel 1 is not an output and the played signal is empty, so the trigger never comes and the
  // chunk stays unfinished during the wait.
  client().send("start_capture", trigger_field(edge_trigger(1)));
  EXPECT_TRUE(server().logs("pattern generator [pattern.js]: still waiting for oci_ready=true after "));
  EXPECT_TRUE(server().logs("s — (no bitmap received) grp0: ready=false paused=false trigged=false, grp1: "));
}

TEST_F(Tk800Pattern, ARepeatedConfigurationDoesNotUndoTheNextChunk) {
  device->state()->tamper = [lost = false](SimulatedTk800::Frame type, ByteView, Bytes& frame) mutable {
    // The exchange is reached for configuration frames only and yields false just once, so the
    // first such frame is emptied and later ones pass untouched.
    if (type == SimulatedTk800::configuration && !std::exchange(lost, true)) frame.clear();
  };
  use_pattern(R"(
      step(1, 10);
      Korvane.builder_start_chunk();
      Korvane.builder_wait_done(60);
      Korvane.builder_set_idle_level(53, 1);
      step(1, 10);)",
              2);
  client().send("start_capture", trigger_field(edge_trigger(1)));
  client().await_state("waiting_trigger");
  ASSERT_TRUE(server().logs("done, 2 chunk(s) generated"));
  const auto groups = device->state()->settings.groups;
  // If a repeat of the first configuration came after the second chunk's, it would put the idle
  // levels back to zero in every group.
  EXPECT_TRUE(std::ranges::any_of(groups, [](const auto& group) { return group.idle_levels != 0; }));
}

TEST_F(Tk800Pattern, UnpluggingEndsACaptureThatWaitsForItsPattern) {
  use_pattern("while (true);");
  client().send("start_capture");
  client().await_state("configuring");
  device->unplug();
  EXPECT_EQ(client().await_state("error")["detail"], "USB error: Disconnected");
}

TEST_F(Tk800Pattern, UnpluggingEndsAScriptThatWaitsForItsChunk) {
  // The loop ignores an unsuccessful wait and calls again, so the script ends only if the lost
  // device ends it.
  use_pattern("step(1, 10); Korvane.builder_start_chunk(); while (!Korvane.builder_wait_done());");
  client().send("start_capture", trigger_field(edge_trigger(1)));
  client().await_state("waiting_trigger");
  device->unplug();
  EXPECT_EQ(client().await_state("error")["detail"], "USB error: Disconnected");
}

}  // namespace
}  // namespace korvane
