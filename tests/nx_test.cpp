// What only an NX does. usb2_capture_test.cpp has its plain captures.
#include "simulators/usb2_fixture.h"

namespace korvane {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using Playing = SimulatedNx::Playing;

// Plugs a simulated device in before each test body and connects to it. A test then steers the
// simulator through the fields of its state and checks both what the server reports and what the
// device received.
class Nx : public Usb2Test {
 protected:
  // The device has to be on the bus before the connection asks for its serial, so it is plugged in
  // by the initializer and connected in the body. Derived fixtures pass their own serial through
  // here.
  explicit Nx(const char* serial = "7706200000001") : device(plug_in<SimulatedNx>(serial)) { connect(serial); }

  const std::shared_ptr<SimulatedNx> device;
};

TEST_F(Nx, AnApplicationThatAnswersIsLeftAlone) {
  EXPECT_THAT(device_info(), ElementsAre("Software version: 3.10", "Bootloader version: —"));
  // The whole list is compared, so a single further command sent to a device that had already
  // answered would fail the test.
  EXPECT_THAT(device->state()->commands, ElementsAre(Bytes{0xFD, 0, 1, 2, 0xFE}));
  EXPECT_TRUE(server().logs("nx200 7706200000001: firmware 3.10"));
}

TEST_F(Nx, IsOtherwiseStartedThroughItsBootloader) {
  device->state()->in_bootloader = true;
  EXPECT_THAT(device_info(), ElementsAre("Software version: 3.10", "Bootloader version: 0.1"));

  device->state()->ignored_version_requests = 3;
  EXPECT_THAT(device_info(), ElementsAre("Software version: 3.10", "Bootloader version: 0.1"));
  // Times makes these exact counts: a repeated command fails the test just as a missing one does.
  EXPECT_THAT(device->state()->commands, Contains(Bytes{0x94}).Times(1));
  EXPECT_THAT(device->state()->commands, Contains(Bytes{0x93}).Times(2));
}

TEST_F(Nx, SaysWhyItsApplicationDoesNotStart) {
  const char* not_switched = "the FPGA did not switch to its Application image";
  device->state()->in_bootloader = true;
  device->state()->application_answers = false;
  client().send("start_capture", R"("samples":1000)");
  // Waiting for the log proves that the first attempt has failed. If the application were made to
  // answer earlier, that attempt might succeed and the retry would go untested.
  EXPECT_TRUE(server().logs(std::string("(attempt 1): ") + not_switched));
  device->state()->application_answers = true;
  // The same capture request goes on to succeed, with no second command from the client.
  EXPECT_EQ(client().await_state("done")["last_sample"], 1000);

  device->state()->in_bootloader = true;
  device->state()->application_answers = true;
  device->state()->application_works = false;
  EXPECT_THAT(client().capture()["detail"].as_string(), HasSubstr(not_switched));
  // The application still does not work here; just the mark has changed, and the reported reason
  // changes with it.
  device->state()->firmware_mark = 0x8800;
  EXPECT_THAT(client().capture()["detail"].as_string(), HasSubstr("the device's firmware is marked invalid"));
}

TEST_F(Nx, GivesUpOnADeviceThatNeverAnswers) {
  // The number is finite on purpose: it exhausts the first attempt, which is logged as failed,
  // while a later attempt of the same capture gets its answer and ends as done.
  device->state()->ignored_version_requests = 21;
  EXPECT_EQ(client().capture(R"("samples":1000)")["state"], "done");
  EXPECT_TRUE(server().logs("(attempt 1): the device does not answer its version request"));
}

TEST_F(Nx, FitsTheRequestAndUndoesTheInversionOfItsPairs) {
  client().send("start_capture", R"("samples":100003,"sample_rate":30000000,"logic_levels":[1.8],
      "differential":[false,true],"channel_io":["open_drain","input","output"],"pulls":["none","down","up"])");
  // The 100,003 samples asked for are fitted to 100,000.
  EXPECT_EQ(client().await_state("done")["last_sample"], 100'000);
  // Sample n of the capture is sample 992 + n of the signal. The expectation is the plain signal
  // although the second channel is differential, so a pair left inverted would show up here.
  expect_captured(signal, 4, 992, 99'999);
  EXPECT_THAT(device->state()->capture_frame, ElementsAre(0xF1, 0x89, 4, 0, 1, 0, 0xA8, 0x61, 0, 0xA8, 0x61, 0x10, 0xA8,
                                                          0x61, 0xE0, 0, 0, 0x90, 0x0D, 0x7D, 70, 30, 0x20, 1, 0));
}

TEST_F(Nx, FailsOnAWrongAnnouncement) {
  // Each announcement breaks the end of the stream differently. In the first, the last byte 0x17
  // is the 23 in the message. The second puts the origin outside the data: 1000 samples take 500
  // bytes, four bits each. The third is a byte shorter than the others, and the wait for the rest
  // fails.
  const struct {
    Bytes announcement;
    const char* error;
  } cases[] = {{{0x10, 0x0A, 0, 0x17}, "capture stream corrupted: expected the end-of-capture marker, got Some(23)"},
               {{0xF0, 0xFF, 0xFF, 0xDD},
                "capture stream corrupted: the origin, byte 2097148, lies outside the 500 bytes of the capture"},
               {{0x10, 0x0A, 0}, "the device stopped sending data"}};
  for (const auto& [announcement, error] : cases) {
    device->state()->false_announcement = announcement;
    EXPECT_EQ(client().capture(R"("samples":1000)")["detail"], error);
  }
  // The loop leaves its last announcement in the state. Clearing it lets the final capture show
  // that three failures have not made the device unusable.
  device->state()->false_announcement.reset();
  EXPECT_EQ(client().capture(R"("samples":1000)")["state"], "done");
}

/// The generation rows hold 100,000 samples of the signal: rows 0 and 1 as captured, row 2 high, and row 3 nothing.
class NxGenerator : public Nx, public testing::WithParamInterface<const char*> {
 protected:
  // The sample of the signal at which a capture begins, and so also the first sample of the rows
  // filled from one.
  static constexpr Sample FIRST = 992;

  NxGenerator() : Nx(GetParam()) {}

  // The capture has to come first, as rows 0 and 1 are copied from it. Draining at the end keeps
  // the replies to these commands out of what a test awaits next.
  void fill_rows() {
    client().capture(R"("samples":100000)");
    client().send("set_generation_layout", R"("samples":100000,"sample_rate":1000)");
    client().send("fill_generation_channel", R"("channel":0,"source":"capture")");
    client().send("fill_generation_channel", R"("channel":1,"source":"capture")");
    client().send("fill_generation_channel", R"("channel":2,"source":"high")");
    client().drain();
  }

  // Builds the expected pattern, one byte a sample: bits 0 and 1 come from the signal, bit 2 is
  // the high row, and bit 3 stays clear for the empty one. Signal bits 1001 thus give 0101. Past
  // the end of the rows their last sample is held, so rows(120'000) ends in 20,000 copies of
  // sample 99,999.
  Bytes rows(Sample length) const {
    Bytes samples;
    for (Sample sample = 0; sample < length; ++sample)
      samples.push_back((signal.at(FIRST + std::min<Sample>(sample, 99'999)) & 3) | 4);
    return samples;
  }
};

TEST_P(NxGenerator, PlaysTheRowsOnceAndShowsThem) {
  client().send("start_capture", R"("operation":"generation")");
  EXPECT_THAT(client().await("capture_refused")["reason"].as_string(), StartsWith("Nothing to generate: "));
  // A refused generation leaves no handle to the device open.
  EXPECT_EQ(bus.open_handles(), 0);

  fill_rows();
  // This shorter capture comes after the rows were filled and must not alter them: the pattern
  // below is still the one of the 100,000 samples.
  client().capture(R"("samples":30000)");
  const Json end = client().capture(R"("operation":"generation","generator_samples":120003,"sample_rate":1000000)");
  EXPECT_EQ(end["state"], "done");
  EXPECT_EQ(device->state()->pattern, rows(120'000));
  EXPECT_THAT(device->state()->commands, Contains(Bytes{0xF0, 7}));
  // The log gives the count as requested, 120,003, whereas the pattern played is the fitted
  // 120,000.
  EXPECT_TRUE(server().logs("]: 1000000 S/s, 120003 samples\n"));

  // The last capture's place is taken by the rows that were played.
  EXPECT_EQ(end["last_sample"], 100'000);
  // Channel 2 has no edges and is high throughout. Channel 3 is left out of this comparison and
  // checked for transitions on its own.
  expect_captured(KnownSignal(signal).set_channel(2, {}, true), 3, FIRST, 99'999);
  EXPECT_THAT(stored_transitions(3), IsEmpty());
  client().attach(workspace_id);
  EXPECT_EQ(client().snapshot("generation")["samples"], 120'000);
}

TEST_P(NxGenerator, LoopsUntilItIsStoppedOrGone) {
  fill_rows();
  // Awaiting the sampling state first ensures that playing has begun before the simulator is asked
  // about it.
  const auto start_loop = [&] {
    client().send("start_capture", R"("operation":"generation","generator_samples":1000,"generator_loop":true)");
    client().await_state("sampling");
    EXPECT_EQ(device->state()->playing, Playing::looped);
  };
  start_loop();
  client().send("stop_capture");
  client().await_state("done");
  EXPECT_EQ(device->state()->playing, Playing::no);

  // Starting again also shows that a stopped loop leaves the device ready for another.
  start_loop();
  device->cable.unplug();
  EXPECT_EQ(client().await_state("error")["detail"], "FTD2XX error 4 (IO_ERROR) while reading the queue depth");
  EXPECT_TRUE(server().logs(" generation failed: FTD2XX error 4"));
}

TEST_P(NxGenerator, CapturesWhatItPlaysInAMixedRun) {
  fill_rows();
  client().capture(
      R"("operation":"mixed","samples":50000,"generator_samples":80000,"channel_io":["output","input","output"])");
  // The run's 50,000 samples bound the pattern, though 80,000 were asked of the generator.
  EXPECT_EQ(device->state()->pattern, rows(50'000));
  KnownSignal pins = signal;
  // The outputs, channels 0 and 2, are expected to carry their rows, and the other channels the
  // outside signal.
  pins.set_channel(0, signal.edges(0, FIRST, FIRST + 49'999), signal.at(FIRST, 0)).set_channel(2, {}, true);
  expect_captured(pins, 4, FIRST, 49'999);
}

// The serial serves as the test's name suffix, so it may hold nothing but letters, digits and
// underscores, and no two may be equal.
INSTANTIATE_TEST_SUITE_P(, NxGenerator, testing::Values("7706020001", "7706050001", "7706100001", "7706200001"),
                         [](const auto& serial) { return serial.param; });

}  // namespace
}  // namespace korvane
