/*
 * Breaks the simulated TK800 while it captures and checks the reported error, the samples that are
 * kept and the recovery afterwards. Faults are injected through device->state(): `tamper` sees the
 * controller's answers and may change or empty them, `faults` disturbs the sample stream of single
 * groups, and the cables can be pulled. Several tests first bring the capture into a known state,
 * by holding the trigger or stalling a stream, so that the fault strikes there and not at a random
 * moment. They often end with expect_recovery(), which demands a full capture from the same
 * server.
 */
#include "simulators/tk800_fixture.h"
#include "simulators/tk800_records.h"
#include "support/eventually.h"

namespace korvane {
namespace {

using Frame = SimulatedTk800::Frame;
using testing::ElementsAre;
using testing::HasSubstr;

// Goes with expect_whole_capture(), which expects exactly this number of samples.
constexpr const char* SAMPLES = R"("samples":100000)";

class Tk800Faults : public Tk800Test {
 protected:
  void expect_whole_capture(const Json& end) {
    ASSERT_EQ(end["state"], "done") << end;
    EXPECT_EQ(end["last_sample"], 100'000);
    // There is one entry of faults per group, so its size gives the number of channels.
    expect_captured(signal, 18 * device->state()->faults.size(), 1, 100'000);
  }

  /// Waits for a capture to fail in mid-stream with its samples kept, and returns why.
  std::string failure_after_samples() {
    const Json end = client().await_state("error");
    EXPECT_GT(end["last_sample"].as_int(), 10'000);
    // How far the capture got depends on timing, so the message itself says how many samples to
    // compare. Only the first group's 18 channels are checked.
    expect_captured(signal, 18, 1, end["last_sample"].as_int());
    return end["detail"].as_string();
  }

  /// Starts a capture whose first group stops sending halfway, and waits until it shows what came.
  void start_stalling_capture() {
    // The last entry of faults belongs to the first group, whose channels failure_after_samples()
    // compares.
    device->state()->faults.back().stall_at = 12'800;
    client().send("start_capture", SAMPLES);
    // The same bound as in failure_after_samples(): once it is passed here, a fault injected
    // afterwards finds enough samples to keep.
    client().await("progress", [](const Json& event) { return event["last_sample"].as_int() > 10'000; });
  }

  // Handles left open by the failed capture are looked for before the replug. The capture that
  // follows relies on plug_in_again() to lift the injected faults.
  void expect_recovery() {
    EXPECT_EQ(d3xx.open_handles(), 0);
    device->plug_in_again();
    expect_whole_capture(client().capture(SAMPLES));
  }

  void lose_answers_to_run(int count) {
    device->state()->tamper = [count](Frame type, ByteView request, Bytes& frame) mutable {
      // The count comes last in the condition, so only requests that start an acquisition use it
      // up. It lives in the lambda and carries on over the retries.
      if (type == Frame::acquisition && request[0] == 1 && count-- > 0) frame.clear();
    };
  }
};

TEST_F(Tk800Faults, UnpluggingEndsTheCaptureInEveryState) {
  connect(TK810);
  device->state()->tamper = [&](Frame type, ByteView, Bytes&) {
    if (type == Frame::configuration) device->unplug();
  };
  EXPECT_EQ(client().capture(SAMPLES)["detail"], "USB error: Disconnected");

  // 2,000,000,000,000 samples keep the part before the trigger from ever filling, which holds the
  // capture in pretrigger. With 1000 it fills quickly, and the held trigger then keeps it waiting.
  for (const auto& [state, samples] : {std::pair("pretrigger", "2000000000000"), {"waiting_trigger", "1000"}}) {
    device->plug_in_again();
    device->state()->holds_trigger = true;
    client().send("start_capture", fmt::format(R"("samples":{},{})", samples, trigger_field(edge_trigger(0))));
    client().await_state(state);
    device->unplug();
    EXPECT_EQ(client().await_state("error")["detail"], "USB error: Disconnected") << state;
  }
  // The last pass of the loop left the device unplugged, so this capture fails while opening it.
  EXPECT_EQ(client().capture(SAMPLES)["detail"],
            "cannot open the device: TK800 controller 7708018000001 not found on USB");

  device->plug_in_again();
  start_stalling_capture();
  device->unplug();
  // In mid-stream the loss is reported by the bridge's library, not by the control link as above.
  EXPECT_EQ(failure_after_samples(), "FTD3XX error 30 (DEVICE_NOT_CONNECTED)");
  expect_recovery();
}

TEST_F(Tk800Faults, UnpluggingEndsAStateCaptureThoughItsBridgesOnlyFallSilent) {
  connect(TK810);
  // No samples arrive from the start, and only the control cable is pulled below, so the stream
  // gives no error that could end the capture.
  device->state()->faults[0].stall_at = 0;
  client().send("start_capture", R"("samples":500,"mode":"state")");
  client().await_state("sampling");
  device->cable.unplug();
  EXPECT_EQ(client().await_state("error")["detail"], "USB error: Disconnected");
  expect_recovery();
}

TEST_F(Tk800Faults, CorruptControlFramesAreSurvivedInEveryState) {
  connect(TK810);
  // A length that no frame can have, and a changed byte of the body.
  const auto too_short = [](Bytes& frame) { frame[2] = 0, frame[3] = 3; };
  const auto too_long = [](Bytes& frame) { frame[2] = frame[3] = 0xFF; };
  const auto in_body = [](Bytes& frame) { frame[5] ^= 0x40; };
  using Corruption = std::function<void(Bytes&)>;
  // `turn` picks which of three frames is hit: 0 means the first, fourth and so on, 1 the second,
  // fifth and so on. The frames in between stay intact, so a retry can get through.
  for (const auto& [corrupt, turn] : {std::pair<Corruption, int>(too_short, 0), {in_body, 0}, {too_long, 1}}) {
    // Every third frame of each type is hit.
    std::atomic<int> hits = 0;
    // The counts start afresh with each corruption, while `hits` and `corrupt` are held by
    // reference and belong to this pass of the loop.
    device->state()->tamper = [&hits, &corrupt, turn, counts = std::map<Frame, int>()](Frame type, ByteView,
                                                                                       Bytes& frame) mutable {
      if (counts[type]++ % 3 != turn) return;
      corrupt(frame);
      ++hits;
    };
    // The number of hits is taken anew at each call, so every state has to see a corrupted frame
    // of its own.
    const auto await_a_hit = [&] { return eventually([&, before = hits.load()] { return hits > before; }); };
    device->state()->holds_trigger = true;
    // The stall keeps the capture in sampling until end_stall(), as the held trigger keeps it in
    // waiting_trigger.
    device->state()->faults[0].stall_at = 12'800;
    client().send("start_capture", SAMPLES);
    client().await_state("waiting_trigger");
    EXPECT_TRUE(await_a_hit());
    device->state()->holds_trigger = false;
    client().await_state("sampling");
    EXPECT_TRUE(await_a_hit());
    device->end_stall(0);
    expect_whole_capture(client().await_state("done"));
    // Removed before `hits` goes out of scope, or the simulator would write through a dangling
    // reference.
    device->state()->tamper = nullptr;
  }
  EXPECT_THAT(server().console(), HasSubstr("tk800: no ack on endpoint 1, retrying"));
  EXPECT_THAT(server().console(), HasSubstr("tk800: RUN ack lost (attempt 1/5), stop/start"));
}

// The pause is set before connecting, so the first exchanges have to cope with it too.
TEST_F(Tk800Faults, AnswersThatPauseHalfwayAreWaitedFor) {
  plug_in(TK810);
  // Longer than a read of the link waits, shorter than a status is waited for.
  device->state()->pause_in_answers = 70ms;
  connect(TK810);
  expect_whole_capture(client().capture(SAMPLES));
}

TEST_F(Tk800Faults, AControllerThatDoesNotAnswerFailsTheCapture) {
  connect(TK810);
  // Attempts 1 and 2 go unanswered and the third succeeds; losing 5 below uses up every attempt.
  lose_answers_to_run(2);
  expect_whole_capture(client().capture(SAMPLES));
  EXPECT_THAT(server().console(), HasSubstr("tk800: acquisition started on attempt 3"));
  // Three attempts to start share two configuration requests, so the configuration is not sent
  // again for each one.
  EXPECT_EQ(requests(Frame::configuration).size(), 2);

  lose_answers_to_run(5);
  EXPECT_EQ(client().capture(SAMPLES)["detail"], "acquisition did not start after 5 attempts");
  // The controller may have started although its answer was lost, so giving up has to leave it
  // stopped.
  EXPECT_FALSE(device->state()->acquiring);

  device->state()->tamper = [](Frame type, ByteView, Bytes& frame) {
    if (type == Frame::configuration) frame.clear();
  };
  EXPECT_EQ(client().capture(SAMPLES)["detail"], "controller did not answer on endpoint 1 within 200ms");
}

TEST_F(Tk800Faults, AStalledStreamFailsAndKeepsItsSamples) {
  connect(TK820);
  start_stalling_capture();
  EXPECT_EQ(failure_after_samples(), "capture stream stalled: device stopped sending data");
  expect_recovery();
}

TEST_F(Tk800Faults, AnOverflowFailsAndAStopDoesNot) {
  connect(TK810);
  start_stalling_capture();
  device->state()->overrun = true;
  EXPECT_EQ(failure_after_samples(), "device memory overflowed during capture");

  device->plug_in_again();
  start_stalling_capture();
  client().send("stop_capture");
  // A stop ends as done even though the stream is stalled, with fewer samples than requested.
  expect_captured(signal, 18, 1, client().await_state("done")["last_sample"].as_int());
  expect_recovery();
}

TEST_F(Tk800Faults, AMisalignedStreamIsBroughtBackToItsGrid) {
  connect(TK820, {{"KORVANE_TK800_ALIGN_DEBUG", ""}});
  // Four extra bytes shift whatever follows them in the stream, so one re-synchronisation has to
  // be enough to find the records again.
  device->state()->faults[0] = {.garbage_at = 10'240, .garbage = Bytes(4, 0xEE)};
  const Json end = client().capture(SAMPLES);
  EXPECT_EQ(end["state"], "done") << end;
  expect_captured(signal, 18, 1, 100'000);
  for (const char* line : {"tk800 grp0: the stream DROPS OUT", "tk800 grp0: re-aligned by PROOF",
                           "tk800 grp0: stream re-synchronised 1 times"}) {
    EXPECT_THAT(server().console(), HasSubstr(line));
  }
}

TEST_F(Tk800Faults, AStreamThatOutrunsTimeHasLostItsGrid) {
  connect(TK810);
  Bytes garbage;
  // These are well-formed records, so only their number of samples gives them away: 200 runs of
  // 16,777,215 make about 3.36 billion, or 671 seconds at 5 MHz, far more than has passed.
  for (int count = 0; count < 200; ++count) {
    append(garbage, tk800_run_record(0xFF'FFFF));
    append(garbage, tk800_samples_record({}));
  }
  device->state()->faults[0] = {.garbage_at = 16'000, .garbage = garbage};
  EXPECT_THAT(client().capture(R"("samples":1000000000000,"sample_rate":5000000)")["detail"].as_string(),
              testing::MatchesRegex("group 0: stream decoded [0-9]+ samples in [0-9]+ ms at 5000000 Hz, which .*"));
}

TEST_F(Tk800Faults, BridgesThatWillNotOpenAreReset) {
  connect(TK820);
  device->bridge_cable(1).unplug();
  client().send("start_capture", SAMPLES);
  EXPECT_EQ(client().await_state("recovering")["detail"], "1/3");
  expect_whole_capture(client().await_state("done"));
  // One bridge fails to open, yet the reset covers the whole device: the first request holds the
  // bridges in reset and the second releases them.
  EXPECT_THAT(requests(Frame::bridge_reset), ElementsAre(Bytes{0}, Bytes{1}));
  EXPECT_THAT(server().console(), HasSubstr("tk800: core 770819000002 unavailable (attempt 1): FTD3XX error 2"));
}

}  // namespace
}  // namespace korvane
