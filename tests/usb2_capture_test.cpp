// What the RV40, the NX and the DM70 must all do, model by model.
#include <variant>

#include "device/caps.h"
#include "simulators/trigger_cases.h"
#include "simulators/usb2_fixture.h"
#include "support/eventually.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

// The parameter is a model id, and the model's family picks one of three simulator classes. They
// share no base class here, so the helpers reach them through a variant, and the tests need to ask
// for the family only where behaviour differs.
class Usb2Model : public Usb2Test, public testing::WithParamInterface<const char*> {
 protected:
  using Device =
      std::variant<std::shared_ptr<SimulatedRv40>, std::shared_ptr<SimulatedNx>, std::shared_ptr<SimulatedDm70>>;

  // A model that is neither NX nor DM70 counts as an RV40, which also covers the rv40e.
  Device make_device() {
    if (is_nx) return plug_in<SimulatedNx>(serial);
    if (is_dm70) return plug_in<SimulatedDm70>(serial);
    return plug_in<SimulatedRv40>(serial);
  }

  // The action is compiled once for each simulator class, so it may use only what all three offer
  // and must return the same type for each.
  auto with_device(auto action) {
    return std::visit([&](const auto& simulated) { return action(*simulated); }, device);
  }
  void play(const KnownSignal& played) {
    with_device([&](auto& simulated) { simulated.state()->signal = played; });
  }
  // The whole set of faults is replaced, so a field that the caller leaves out returns to its
  // default.
  void inject(const StreamFaults& faults) {
    with_device([&](auto& simulated) { simulated.state()->faults = faults; });
  }
  void unplug() {
    with_device([](auto& simulated) { simulated.cable.unplug(); });
  }
  void plug_in_again() {
    with_device([](auto& simulated) { simulated.plug_in_again(); });
  }
  bool is_acquiring() {
    return with_device([](auto& simulated) { return simulated.state()->acquiring; });
  }

  /// Where a capture without a trigger begins.
  Sample start() const { return is_nx ? 992 : is_dm70 ? 42 : 1000; }

  /// A streaming device also stores a change at the capture's very end.
  void expect_stored(const KnownSignal& played, Sample first, Sample length) {
    // The NX is compared over one sample less, since it reads out a memory and a change at the
    // very end need not be stored.
    expect_captured(played, model.channel_count, first, is_nx ? length - 1 : length);
  }

  // The comparison is with the fixture's own `signal`, so a test that has played something else
  // must play that again first.
  void expect_whole_capture() {
    const Json end = client().capture(R"("samples":200000)");
    ASSERT_EQ(end["state"], "done") << end;
    EXPECT_EQ(end["last_sample"], 200'000);
    expect_stored(signal, start(), 200'000);
  }

  /// Runs a capture that ends in mid-stream, and returns its last state.
  Json cut_capture() {
    // A fault must have been injected before. The length is only held to a range, and the signal
    // is then compared over exactly the samples that were kept.
    const Json end = client().capture(R"("samples":200000)");
    EXPECT_THAT(end["last_sample"].as_int(), testing::AllOf(testing::Gt(5000), testing::Lt(200'000)));
    expect_stored(signal, start(), end["last_sample"].as_int());
    return end;
  }

  void expect_vanished(const Json& end) {
    ASSERT_EQ(end["state"], "error");
    // The DM70 is reached through a serial port and the others through the FTD2XX library, so the
    // same loss is reported in different words. Only the beginning is compared, because the
    // library's message goes on with the call that failed.
    EXPECT_THAT(end["detail"].as_string(),
                StartsWith(is_dm70 ? "serial port: Input/output error" : "FTD2XX error 4 (IO_ERROR) while "));
  }

  void expect_recovery() {
    // The handles are counted before the next capture, since that one opens the device again.
    EXPECT_EQ(bus.open_handles(), 0);
    plug_in_again();
    expect_whole_capture();
  }

  // The parameter must be a known model id, as the result is dereferenced unchecked. Members are
  // initialised in the order of their declaration, and make_device reads is_nx, is_dm70 and
  // serial, so `device` has to stay last.
  const DeviceModel& model = *DeviceModel::from_id(GetParam());
  const bool is_nx = model.family == DeviceFamily::nx;
  const bool is_dm70 = model.family == DeviceFamily::dm70;
  const std::string serial = std::string(model.product_code) + "000001";
  const Device device = make_device();
};

TEST_P(Usb2Model, IsListedWhileItIsPluggedIn) {
  const auto await_devices = [&](std::size_t count) {
    return client().await("hw_devices", [&](const Json& list) { return list["devices"].size() == count; })["devices"];
  };
  connect(serial);
  // Lists that arrived earlier are discarded, so that only a list sent later can satisfy the waits
  // below.
  client().drain();
  unplug();
  await_devices(0);
  EXPECT_THAT(device_info(), ElementsAre(StartsWith("Cannot read " + serial + ": ")));

  plug_in_again();
  const Json row = await_devices(1)[0];
  EXPECT_EQ(row["serial"], serial);
  EXPECT_EQ(row["model"], model.model_id);
  // An rv40e is described as "Korvane RV40" too, so only the model field tells the two apart.
  EXPECT_EQ(row["description"], is_nx || is_dm70 ? model.model_name : "Korvane RV40");
  EXPECT_EQ(device_info()[0], is_nx     ? "Software version: 3.10"
                              : is_dm70 ? "Software version: 5"
                                        : "Software version: 2.10");
}

TEST_P(Usb2Model, StoresThePlayedSignalHoweverTheTransfersAreCut) {
  connect(serial);
  expect_whole_capture();
  EXPECT_EQ(trigger_marker(), std::nullopt);
  // The same signal is captured again with transfers cut unevenly, and the stored samples must not
  // depend on where the cuts fall.
  inject({.ragged = true});
  expect_whole_capture();
  EXPECT_FALSE(is_acquiring());
}

TEST_P(Usb2Model, PlacesEachKindOfTriggerAtItsSample) {
  const KnownSignal played = with_trigger_edges(signal);
  play(played);
  connect(serial);
  const DeviceCaps caps = caps_for_model(model);
  // The cases are built from the model's own channels, sample rate and trigger engines, so a model
  // is not asked for a trigger that it lacks.
  const TriggerHardware hardware{model.channel_count, static_cast<double>(model.max_sample_rate),
                                 static_cast<int>(caps.trigger_engines), caps.can_ext_trig_in};
  for (const auto& [trigger, position] : trigger_cases(hardware)) {
    SCOPED_TRACE(trigger);
    ASSERT_EQ(client().capture(R"("samples":6000,)" + trigger)["last_sample"], 6000);
    // The marker follows "done" in the same poll of the relay. An NX keeps whole words of four samples.
    std::optional<Sample> marker;
    ASSERT_TRUE(eventually([&] {
      marker = trigger_marker();
      return marker && std::abs(*marker - 3000) <= (is_nx ? 4 : 0);
    })) << (marker ? std::to_string(*marker) : "no trigger marker");
    // The difference is the sample of the played signal at which the capture began. A trigger at
    // 5001 with its marker at 3000 gives 2001. Using the marker that was found keeps the
    // comparison exact even where an NX is up to 4 samples off.
    expect_stored(played, position - *marker, 6000);
  }
}

TEST_P(Usb2Model, RepeatsUntilStoppedAndKeepsTheLastCapture) {
  // The change is made on a copy. Channel 0 has a single edge, so every repetition triggers at
  // 5001 and the captures are alike.
  const KnownSignal played = KnownSignal(signal).set_channel(0, {5001});
  play(played);
  connect(serial);
  const std::string trigger = trigger_field(edge_trigger(0), R"({"kind":"none"})", "a_or_b", 0.5, "normal");
  client().send("start_capture", R"("samples":6000,)" + trigger);
  client().await("trigger_count", [](const Json& message) { return message["count"].as_int() >= 2; });

  play(KnownSignal());
  // Once the device has no trigger position, it is in a round that cannot complete. The stop then
  // has to fall back on the last capture that did.
  ASSERT_TRUE(
      eventually([&] { return with_device([](auto& simulated) { return !simulated.state()->trigger_position; }); }));
  client().send("stop_capture");
  EXPECT_EQ(client().await_state("done")["last_sample"], 6000);
  ASSERT_TRUE(eventually([&] { return trigger_marker().has_value(); }));
  expect_stored(played, 5001 - trigger_marker().value(), 6000);
  EXPECT_FALSE(is_acquiring());
}

TEST_P(Usb2Model, KeepsWhatHasComeWhenItIsStoppedWhileSampling) {
  // An NX sends its memory only once it is full, so it is held up in the middle of that.
  if (is_nx) inject({.stall_at = 10'007});
  connect(serial);
  // A trillion samples cannot be reached in a test, so only the stop can end this capture.
  client().send("start_capture", R"("samples":1000000000000)");
  client().await("progress", [](const Json& message) { return message["last_sample"].as_int() > 0; });
  client().send("stop_capture");
  const Sample length = client().await_state("done")["last_sample"].as_int();
  if (is_nx) {
    // A byte holds two samples, so the 10,007 bytes before the stall hold 20,014. The 992 before
    // the origin are taken off, and 19,022 remain.
    EXPECT_EQ(length, 2 * 10'007 - start()) << "the bytes before the origin continue only a whole readout";
  }
  expect_stored(signal, start(), length);
  EXPECT_FALSE(is_acquiring());
}

// The suite needs no prefix, and each test is named after its model id.
INSTANTIATE_TEST_SUITE_P(, Usb2Model, testing::Values("rv40", "rv40e", "nx25", "nx50", "nx100", "nx200", "dm70"),
                         [](const auto& model) { return model.param; });

using Usb2Fault = Usb2Model;

TEST_P(Usb2Fault, FailsWhenTheDeviceVanishesBeforeItsTrigger) {
  play(KnownSignal());
  connect(serial);
  for (const std::string_view state : {"configuring", "pretrigger", "waiting_trigger"}) {
    if (state == "pretrigger" && !is_dm70) continue;
    SCOPED_TRACE(state);
    // Nobody could wait for the longer countdown to end.
    const Sample samples = state == "pretrigger" ? 10'000'000'000 : 6'000'000;
    // With the trigger in the middle, 6,000,000 samples at 2.5 MHz need 1.2 seconds before it,
    // while 10,000,000,000 need 2,000 seconds. The long one keeps the DM70 in "pretrigger" until
    // it is unplugged.
    client().send("start_capture",
                  fmt::format(R"("samples":{},"sample_rate":2500000,{})", samples, trigger_field(edge_trigger(0))));
    client().await_state(state);
    unplug();
    expect_vanished(client().await_state("error"));
    plug_in_again();
  }
  // The quiet signal kept the trigger from coming. The recovery compares with `signal`, so it has
  // to be played again.
  play(signal);
  expect_recovery();
}

TEST_P(Usb2Fault, KeepsItsSamplesWhenTheDeviceVanishesInMidStream) {
  inject({.vanish_at = 5003});
  connect(serial);
  expect_vanished(cut_capture());
  // With the device still gone, the next capture fails at opening and no longer in the stream, so
  // the detail is a different one.
  EXPECT_EQ(client().capture()["detail"].as_string(),
            "cannot open the device: " + (is_dm70 ? "no DM70 with serial " + serial
                                                  : "FTD2XX error 2 (DEVICE_NOT_FOUND) while opening the device"));
  expect_recovery();
}

TEST_P(Usb2Fault, KeepsItsSamplesWhenTheStreamStalls) {
  inject({.stall_at = 5003});
  connect(serial);
  const Json end = cut_capture();
  // A DM70 whose stream stalls ends its capture as done, while the others report an error. The
  // samples are kept in both cases.
  if (is_dm70) {
    EXPECT_EQ(end["state"], "done");
  } else {
    EXPECT_EQ(end["detail"], "the device stopped sending data");
  }
  expect_recovery();
}

// The alias makes a second suite on the same fixture, so the fault tests run for one model of each
// family instead of all seven.
INSTANTIATE_TEST_SUITE_P(, Usb2Fault, testing::Values("rv40", "nx50", "dm70"),
                         [](const auto& model) { return model.param; });

using Usb2Listing = Usb2Test;

TEST_F(Usb2Listing, LeavesTheBridgesAloneWhileOneIsOpen) {
  const auto nx = plug_in<SimulatedNx>("7706020000001");
  // This NX has a serial that begins like that of the DM70 below, and neither of the expected
  // lists contains it.
  plug_in<SimulatedNx>("7706250000009");
  nx->state()->signal = KnownSignal();
  connect(nx->serial);
  client().send("start_capture", trigger_field(edge_trigger(0)));
  client().await_state("waiting_trigger");

  plug_in<SimulatedRv40>("7707210000002");
  const auto dm70 = plug_in<SimulatedDm70>("7706250000003");
  const auto serials = [&] {
    const Json list = client().request("list_devices");
    std::vector<std::string> listed;
    for (const Json& row : list["devices"].as_array()) listed.push_back(row["serial"].as_string());
    return listed;
  };
  // The RV40 was plugged in before the DM70, so once the DM70 is listed, the missing RV40 was left
  // out and not merely late.
  ASSERT_TRUE(lists(dm70->serial));
  EXPECT_THAT(serials(), ElementsAre(nx->serial, dm70->serial));

  client().send("stop_capture");
  ASSERT_TRUE(lists("7707210000002"));
  // Stopping frees the NX, and the RV40 now appears. The rows are ordered by family, not by
  // serial: RV40, NX, DM70.
  EXPECT_THAT(serials(), ElementsAre("7707210000002", nx->serial, dm70->serial));
}

TEST_F(Usb2Listing, SaysWhatTheLibraryCannotDo) {
  plug_in<SimulatedNx>("7706020000001");
  // The faults are set before the server starts, so that its first enumeration meets them. Neither
  // keeps the NX from being listed, and a code without a known name is logged as a question mark.
  bus.fail_calls("FT_SetVIDPID", 25);
  bus.fail_calls("FT_ListDevices", 4);
  start_server();
  EXPECT_TRUE(lists("7706020000001"));
  EXPECT_TRUE(server().logs("d2xx: FT_SetVIDPID refused (?)"));
  bus.fail_calls("FT_GetDeviceInfoDetail", 18);
  EXPECT_TRUE(server().logs("d2xx: device 0 of 1 not readable (OTHER_ERROR)"));
  bus.fail_calls("FT_CreateDeviceInfoList", 19);
  EXPECT_TRUE(server().logs(
      "hotplug: NX enumeration unavailable (FTD2XX error 19 (DEVICE_LIST_NOT_READY) while listing devices)"));
}

TEST_F(Usb2Listing, GoesOnWithoutAUsableLibrary) {
  const auto dm70 = plug_in<SimulatedDm70>("7706250000003");
  // The maths library can be loaded but has no FT_OpenEx, so the failure comes from looking up the
  // function and not from loading the file. The DM70 does not need the library and is listed as
  // usual.
  start_server({{"KORVANE_FTD2XX_LIB", "libm.so.6"}});
  EXPECT_TRUE(lists(dm70->serial));
  EXPECT_TRUE(server().logs("hotplug: RV40 and NX enumeration unavailable (FTD2XX library unavailable: FT_OpenEx: "));
  client().open("hw:7707210000001");
  EXPECT_THAT(client().capture()["detail"].as_string(),
              StartsWith("cannot open the device: FTD2XX library unavailable: "));
}

}  // namespace
}  // namespace korvane
