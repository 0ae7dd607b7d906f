/*
 * Drives captures on a simulated RV60 from a client's request to the stored samples, and compares
 * these with the known signal that the device plays. Tests prepare the signal and the faults in
 * the device's state, call connect, and then start a capture, with capture() where its end is all
 * that matters and with send() where something has to happen while it runs. The failure tests also
 * check that samples received before the fault survive, and most finish with a replug and a whole
 * capture.
 */
#include <fmt/core.h>

#include "simulators/rv60_fixture.h"
#include "simulators/trigger_cases.h"
#include "support/eventually.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Channels count from 0, so 8 is the last one and a trigger on channel 9 is the first to be
// refused.
constexpr Channel CHANNELS = 9;
/// Where a capture without a trigger begins.
constexpr Sample START = 1000;
constexpr const char* NONE = R"({"kind":"none"})";
constexpr const char* NOT_CONNECTED = "FTD3XX error 30 (DEVICE_NOT_CONNECTED)";

// Does not connect by itself, unlike a fixture that does so in its constructor: each test calls
// connect() once its device is prepared, and may pass settings for the server.
class Rv60Capture : public Rv60Test {
 protected:
  // Returns void because ASSERT_EQ needs it. A failed assertion leaves this helper only, and the
  // calling test goes on.
  void expect_whole_capture() {
    const Json end = client().capture(R"("samples":200000)");
    ASSERT_EQ(end["state"], "done") << end;
    EXPECT_EQ(end["last_sample"], 200'000);
    expect_captured(signal, CHANNELS, START, 200'000);
  }

  /// Runs a capture that ends in mid-stream, and returns why.
  std::string failure_after_samples() {
    const Json end = client().capture(R"("samples":200000)");
    EXPECT_EQ(end["state"], "error");
    EXPECT_GT(end["last_sample"].as_int(), 10'000);
    // Compares as many samples as the server says it kept, so a capture cut short must still be
    // correct up to its last sample.
    expect_captured(signal, CHANNELS, START, end["last_sample"].as_int());
    return end["detail"].as_string();
  }

  void expect_recovery() {
    // Checked before the device is plugged in again, as the failed capture itself must have
    // released the handle.
    EXPECT_EQ(bus.open_handles(), 0);
    device->plug_in_again();
    expect_whole_capture();
  }
};

TEST_F(Rv60Capture, StoresThePlayedSignalHoweverTheTransfersAreCut) {
  connect({{"KORVANE_D3XX_MAX_READ", "+4096"}, {"KORVANE_D3XX_TRACE", "2"}});
  expect_whole_capture();
  EXPECT_EQ(trigger_marker(), std::nullopt);
  EXPECT_THAT(server().console(), HasSubstr("d3xx: per-transfer ceiling set to 4096 B"));
  EXPECT_THAT(server().console(), HasSubstr("[d3xx] 7707250000001 read 4096 -> 4096 OK (0) in "));

  // Changes how the device delivers its data on the same connection, so the second capture must
  // store the same samples from differently cut transfers.
  device->state()->faults = {.ragged = true};
  device->state()->reported_units = 1;
  expect_whole_capture();
}

TEST_F(Rv60Capture, TakesARequestToGenerateForACapture) {
  connect();
  // The generator's 1000 samples must not replace the 200,000 asked for. As the request names no
  // rate, the log line below also pins the default of 250 MS/s.
  const Json end = client().capture(R"("samples":200000,"operation":"generation","generator_samples":1000)");
  ASSERT_EQ(end["state"], "done") << end;
  expect_captured(signal, CHANNELS, START, 200'000);
  EXPECT_TRUE(server().logs("capture start [hw:7707250000001]: 250000000 S/s, 200000 samples"));
}

TEST_F(Rv60Capture, SendsItsSettingsInTheDevicesOrder) {
  device->state()->signal.set_channel(KnownSignal::TRIG_IN, {5000}, true);
  connect();
  const std::string trigger =
      trigger_field(R"({"kind":"ext","edge":"falling","impedance":"100k"})", NONE, "a_or_b", 1.5);
  client().capture(R"("samples":1000,"sample_rate":30000000,"logic_levels":[3.3,1.2,5.0],
      "industrial":[{"enabled":true,"termination":"120ohm"},{"enabled":false,"termination":""},
                    {"enabled":true,"termination":"none"},{"enabled":true,"termination":"120ohm"}],)" +
                   trigger);
  // Matches the whole list in order, so an extra, missing or swapped word fails the test.
  EXPECT_THAT(device->state()->words,
              ElementsAre(0x05E50000, 0x07000000, 0x08000000, 0x09000000, 0x0200020D, 0x03000004, 0x0421FF94,
                          0x010009D0, 0x09000001, 0x09000003, 0x09000000, 0x09000000));
}

TEST_F(Rv60Capture, PlacesEachKindOfTriggerAtItsSample) {
  const KnownSignal played = with_trigger_edges(signal);
  device->state()->signal = played;
  connect();
  for (const auto& [trigger, position] : trigger_cases({CHANNELS, 250e6, 2, true})) {
    SCOPED_TRACE(trigger);
    ASSERT_EQ(client().capture(R"("samples":6000,)" + trigger)["last_sample"], 6000);
    EXPECT_TRUE(eventually([&] { return trigger_marker() == 3000; }));
    // The trigger sits in the middle of the 6000 samples, so the capture begins 3000 before it: an
    // edge at 5000 would give a first sample of 2000.
    expect_captured(played, CHANNELS, position - 3000, 6000);
  }
}

TEST_F(Rv60Capture, KeepsWhatThereIsBeforeAnEarlyTrigger) {
  const KnownSignal played = KnownSignal(signal).set_channel(0, {5000});
  device->state()->signal = played;
  connect();
  client().send("start_capture", R"("samples":100000,"sample_rate":2500000,)" + trigger_field(edge_trigger(0)));
  // Half of the 100,000 samples belong before the trigger, but the edge comes at 5000. Those 5000
  // are kept and the 50,000 after the trigger follow, which makes 55,000, with the marker at 5000
  // and the comparison starting from sample 0.
  EXPECT_EQ(client().await_state("done")["last_sample"], 55'000);
  EXPECT_TRUE(eventually([&] { return trigger_marker() == 5000; }));
  expect_captured(played, CHANNELS, 0, 55'000);
  EXPECT_TRUE(server().logs("rv60 trig: t_stream=5000 pre-trig kept=5000/50000"));
}

TEST_F(Rv60Capture, SamplesOnTheStateClock) {
  device->state()->trigger_enabled_at = 100;
  connect();
  for (const std::string_view edge : {"rising", "falling", "dual"}) {
    SCOPED_TRACE(edge);
    client().capture(fmt::format(R"("samples":500,"mode":"state","state_edge":"{}")", edge));
    // The request names no clock channel, and channel 8 is expected to serve. The two flags select
    // rising and falling edges, so dual sets both. States count from 100, where the device enables
    // its trigger.
    expect_captured(signal.clocked_by(8, edge != "falling", edge != "rising"), CHANNELS, 100, 500);
  }
}

TEST_F(Rv60Capture, RepeatsUntilStoppedAndKeepsTheLastCapture) {
  const KnownSignal played = KnownSignal(signal).set_channel(0, {5000});
  device->state()->signal = played;
  connect();
  client().send("start_capture", R"("samples":6000,)" + trigger_field(edge_trigger(0), NONE, "a_or_b", 0.5, "normal"));
  client().await("trigger_count", [](const Json& message) { return message["count"].as_int() >= 3; });

  // A signal without edges keeps the trigger from firing again. Waiting until the device has no
  // trigger position makes the stop arrive while it waits for one, so what remains must be the
  // last complete capture of the earlier signal.
  device->state()->signal = KnownSignal();
  ASSERT_TRUE(eventually([&] { return !device->state()->trigger_position; }));
  client().send("stop_capture");
  client().await_state("done");
  // The edge at 5000 less half of 6000 samples gives the start at 2000.
  expect_captured(played, CHANNELS, 2000, 6000);
  EXPECT_EQ(device->state()->reboots, 1) << "only a reboot disarms the trigger";
}

TEST_F(Rv60Capture, StopsDuringThePretriggerTimeAndWhileSampling) {
  connect();
  client().send("start_capture", R"("samples":10000000000,"sample_rate":2500000,)" + trigger_field(edge_trigger(0)));
  // Waits until some of the countdown has passed, so that the stop falls within the pretrigger
  // time, where no samples are kept yet.
  const Json countdown = client().await("pretrig_progress", [](const Json& message) {
    return message["ms_left"].as_int() < message["ms_total"].as_int();
  });
  EXPECT_EQ(countdown["ms_total"], 260'100);
  client().send("stop_capture");
  EXPECT_EQ(client().await_state("done")["last_sample"], 0);

  // So many samples cannot arrive during the test, which keeps the capture running while the two
  // firmware requests are refused. The comparison after the stop shows that they did not disturb
  // the stream.
  client().send("start_capture", R"("samples":1000000000000)");
  client().await("progress", [](const Json& message) { return message["last_sample"].as_int() > 0; });
  EXPECT_THAT(client().request("firmware_status")["error"].as_string(), HasSubstr("The device is capturing."));
  EXPECT_THAT(update_firmware().back()["error"].as_string(), HasSubstr("The device is capturing."));
  client().send("stop_capture");
  expect_captured(signal, CHANNELS, START, client().await_state("done")["last_sample"].as_int());
  EXPECT_EQ(device->state()->reboots, 0);
  EXPECT_FALSE(device->state()->acquiring);
}

TEST_F(Rv60Capture, FailsWhenTheDeviceVanishesBeforeItsTrigger) {
  // Without edges the trigger cannot fire, so the capture stays before it until the device is
  // unplugged.
  device->state()->signal = KnownSignal();
  connect();
  for (const std::string_view state : {"configuring", "pretrigger", "waiting_trigger"}) {
    SCOPED_TRACE(state);
    // Nobody could wait for the longer countdown to end.
    const Sample samples = state == "pretrigger" ? 10'000'000'000 : 2'000'000;
    client().send("start_capture",
                  fmt::format(R"("samples":{},"sample_rate":2500000,{})", samples, trigger_field(edge_trigger(0))));
    const std::uint32_t last_word = state == "configuring"  ? 0x09000000
                                    : state == "pretrigger" ? 0x09000001
                                                            : 0x09000003;
    // The words that the device has received tell how far the capture has got, and so when to pull
    // the cable.
    ASSERT_TRUE(eventually([&] { return std::ranges::count(device->state()->words, last_word) > 0; }));
    device->cable.unplug();
    EXPECT_EQ(client().await_state("error")["detail"], NOT_CONNECTED);
    device->plug_in_again();
    // Words left from this round would satisfy the next round's wait at once, and the cable would
    // be pulled too early.
    device->state()->words.clear();
  }
  device->state()->signal = signal;
  expect_recovery();
}

TEST_F(Rv60Capture, KeepsItsSamplesWhenTheDeviceVanishesInMidStream) {
  device->state()->faults = {.vanish_at = 10'007};
  connect();
  EXPECT_EQ(failure_after_samples(), NOT_CONNECTED);
  // The device is still unplugged, so a new capture fails at opening, with another error than the
  // one that broke the stream.
  EXPECT_EQ(client().capture()["detail"], "cannot open the device: FTD3XX error 2 (DEVICE_NOT_FOUND)");
  expect_recovery();
}

TEST_F(Rv60Capture, KeepsItsSamplesWhenTheStreamStallsButLetsAStateClockRest) {
  const auto clocked = std::make_shared<SimulatedRv60>("7707250000002");
  clocked->state()->signal = signal;
  clocked->state()->trigger_enabled_at = 100;
  clocked->state()->faults = {.stall_at = 160};
  bus.attach(clocked);
  device->state()->faults = {.stall_at = 10'007};
  connect();
  TestClient other(server().address());
  other.open("hw:" + clocked->serial);
  other.await("firmware_status");
  other.send("start_capture", R"("mode":"state")");
  // The state-clocked capture is under way before the other one starts. Its silence may only mean
  // that the clock rests, so it must still be there to stop once the plain capture has failed as
  // stalled.
  other.await_state("sampling");

  EXPECT_EQ(failure_after_samples(), "capture stream stalled: device stopped sending data");
  other.send("stop_capture");
  other.await_state("done");
  expect_recovery();
}

TEST_F(Rv60Capture, KeepsItsSamplesWhenTheStreamIsMisaligned) {
  device->state()->faults = {.garbage_at = 9600, .garbage = Bytes(21, 0)};
  connect();
  EXPECT_EQ(failure_after_samples(),
            "capture stream corrupted: stream misaligned at byte 9600 (alignment marker missing)");
  expect_recovery();
}

TEST_F(Rv60Capture, RecoversItsPipesOrSaysWhyItCannot) {
  connect();
  const struct {
    const char* function;
    int status;
    const char* error;
  } cases[] = {{"FT_WritePipe", 4, "FTD3XX error 4 (IO_ERROR)"},
               {"FT_ReadGPIO", 40, "FTD3XX error 40 (UNKNOWN)"},
               {"FT_ReadPipe", 24, "handle poisoned by a pending transfer (FTD3XX 24)"}};
  for (const auto& [function, status, error] : cases) {
    // The status stays in force for each call of that function until it is set to 0, which has to
    // happen before the next case.
    bus.fail_calls(function, status);
    EXPECT_EQ(client().capture()["detail"], error);
    bus.fail_calls(function, 0);
  }

  const std::size_t aborts = bus.calls_of("FT_AbortPipe");
  // Status 24 from the same function ended the capture above, but this one must be recovered from.
  // The log line proves that a read did fail before the fault is lifted, and the higher abort
  // count that a pipe was aborted on the way to a complete capture.
  bus.fail_calls("FT_ReadPipe", 4);
  client().send("start_capture", R"("samples":200000)");
  ASSERT_TRUE(server().logs("[d3xx] 7707250000001 read 32000 ended on IO_ERROR (4), 0 bytes"));
  bus.fail_calls("FT_ReadPipe", 0);
  client().await_state("done");
  expect_captured(signal, CHANNELS, START, 200'000);
  EXPECT_GT(bus.calls_of("FT_AbortPipe"), aborts);
}

TEST_F(Rv60Capture, ReportsTriggersThatTheDeviceCannotTakeAsTheyAre) {
  connect();
  EXPECT_EQ(client().capture(trigger_field(edge_trigger(9)))["detail"],
            "trigger config: trigger channel 9 out of range (device has 9)");
  EXPECT_TRUE(server().logs("rv60 capture failed: trigger config: "));
  // A width that is too long is cut with a warning, where a channel out of range fails the
  // capture.
  client().capture(R"("samples":1000,)" +
                   trigger_field(R"({"kind":"pulse","channel":0,"polarity":"high","max_width":1})"));
  EXPECT_TRUE(server().logs("rv60 trig: warning: a trigger time is too long for the device and was cut to 0.268 s"));
}

}  // namespace
}  // namespace korvane
