/*
 * Covers what is done with a TK800 besides capturing: listing it, describing it, updating its
 * firmware, changing its serial number and resetting its bridges. The helpers send a request and
 * return the part of the reply that matters, where a null error means success. The tests then look
 * at the simulator's file store, its list of restarts and the requests it received, to see what
 * really reached the device. Bundle files and device state are changed between requests, so the
 * order of the steps within a test matters.
 */
#include "simulators/tk800_fixture.h"
#include "support/eventually.h"

namespace korvane {
namespace {

using Frame = SimulatedTk800::Frame;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class Tk800Maintenance : public Tk800Test {
 protected:
  // Takes the first entry, so a test must have seen its device listed before it calls this.
  Json device_row() { return client().request("list_devices")["devices"].as_array().at(0); }

  // The flags follow the order of the images in the status: core, probe, controller with the usual
  // bundle.
  std::vector<bool> images_up_to_date() {
    const Json status = client().request("firmware_status");
    std::vector<bool> flags;
    for (const Json& image : status["images"].as_array()) flags.push_back(image["up_to_date"].as_bool());
    return flags;
  }

  // The last message of an update carries its result; those before it report progress.
  Json update_error(bool force = false) { return update_firmware(force).back()["error"]; }

  Json set_serial(std::string_view serial, std::string_view new_serial) {
    // Both values go into the JSON unescaped, which lets a test pass an escape sequence through to
    // the parser.
    return client().request("set_device_serial", fmt::format(R"("serial":"{}","new_serial":"{}")", serial, new_serial));
  }

  Json reset_error(std::string_view serial, std::string_view groups, bool held) {
    // `groups` is the text of a JSON array, and fmt writes the bool as true or false, so both are
    // valid JSON as they stand.
    const auto fields = fmt::format(R"("serial":"{}","groups":{},"held":{})", serial, groups, held);
    return client().request("ftdi_reset", fields)["error"];
  }
};

TEST_F(Tk800Maintenance, IsListedWithItsProbesAndDescribesItself) {
  plug_in(TK820);
  // A core version of 0 marks a device that is still booting. It is set before the server starts,
  // so the first listing already shows it.
  device->state()->core_version = 0;
  // The listing below shows code 0 as Q410, an empty slot as null, 3 as Q412 and a code without a
  // known model as UNKNOWN.
  device->state()->probes = {0, std::nullopt, 3, 7};
  start_server();
  ASSERT_TRUE(lists(TK820));
  EXPECT_EQ(device_row(), R"({"serial":"7708036000001","description":"tk820","model":"tk820",
                              "probes":["Q410",null,"Q412","UNKNOWN"],"booting":true})"_json);
  device->state()->core_version = 0x21;
  client().await("hw_devices", [](const Json& list) { return list["devices"][0]["booting"] == false; });

  open_device(TK820);
  const Json info = client().request("device_info");
  std::vector<std::string> rows;
  for (const Json& row : info["rows"].as_array()) {
    rows.push_back(row["label"].as_string() + ": " + row["value"].as_string());
  }
  EXPECT_THAT(rows, ElementsAre("Device model: TK820", "Serial number: 7708036000001", "Controller version: 1.4.258",
                                "Core version: 2.1.0", "Device temperature: 41 °C", "Motherboard clock: locked",
                                "Probe A: Q410 (30 °C)", "Probe B: N/A", "Probe C: Q412 (32 °C)",
                                "Probe D: unknown model (33 °C)"));

  // Losing the permission takes the device off the list and makes device_info fail as well,
  // although its workspace is already open.
  device->forbidden = true;
  EXPECT_TRUE(lists(TK820, false));
  EXPECT_THAT(server().console(), HasSubstr("usb: no permission to open device 1fc9:82a5"));
  EXPECT_THAT(client().request("device_info")["error"].as_string(), HasSubstr("USB error: Access denied"));
}

TEST_F(Tk800Maintenance, AWorkspaceOpenedWhileItStartsCapturesOnlyOnceItHas) {
  plug_in(TK810);
  device->state()->core_version = 0;
  // Connecting succeeds while the device boots; only the capture is refused.
  connect(TK810);
  client().send("start_capture");
  EXPECT_THAT(client().await("capture_refused")["reason"].as_string(), HasSubstr("The device is still starting up."));

  device->state()->core_version = 0x21;
  client().await("hw_devices", [](const Json& list) { return list["devices"][0]["booting"] == false; });
  EXPECT_EQ(client().capture(R"("samples":1000)")["state"], "done");
}

TEST_F(Tk800Maintenance, AnUpdateWritesWhatIsMissingAndRestartsAsItsImagesNeed) {
  EXPECT_EQ(connect(TK810)["state"], "update_available");
  // Being told twice that the store is busy must not make the update fail.
  device->state()->store.busy_answers = 2;
  const std::vector<Json> messages = update_firmware();
  EXPECT_EQ(messages.front(), R"({"type":"firmware_progress","step":"Writing Core","done":0,"total":31347})"_json);
  // The last message but one, since the result follows the restart.
  EXPECT_EQ(messages.rbegin()[1]["step"], "Restarting the device");
  EXPECT_EQ(messages.back()["error"], Json());
  for (const auto& [name, content] : images) EXPECT_EQ(device->state()->store.files[name], content);
  EXPECT_THAT(images_up_to_date(), ElementsAre(true, true, true));

  // Nothing is left to write, so this update succeeds without a restart.
  EXPECT_EQ(update_error(), Json());
  // Only the bundle changes here; the device's own copy becomes outdated by comparison.
  put_in_bundle("tk800/core.bit", "abc");
  EXPECT_THAT(images_up_to_date(), ElementsAre(false, true, true));
  EXPECT_EQ(update_error(), Json());
  // The hash is kept as raw bytes, not as hex digits, in a file named after the image.
  EXPECT_THAT(device->state()->store.files["core.bit.hash"], testing::StartsWith("\xba\x78\x16\xbf\x8f\x01\xcf\xea"));
  EXPECT_EQ(update_error(true), Json());
  // Four updates, three restarts: the full one gives 3, the one with nothing to do none, the core
  // alone 2 and the forced one 3.
  EXPECT_THAT(device->state()->restarts, ElementsAre(3, 2, 3));
}

TEST_F(Tk800Maintenance, AFailedUpdateLeavesTheControllersImageToBeWrittenAgain) {
  connect(TK810);
  device->state()->store.damaged_file = "probe.bit";
  EXPECT_THAT(update_error().as_string(),
              testing::MatchesRegex("probe.bit arrived corrupted .checksum 0x[0-9a-f]{8}, .*"));
  // The core was finished and stays up to date. The controller's image counts as outdated together
  // with the damaged one, so a later update takes up both.
  EXPECT_THAT(images_up_to_date(), ElementsAre(true, false, false));

  // Now the write itself is rejected, where before the data was accepted and the checksum gave the
  // damage away.
  device->state()->store.unwritable_file = "probe.bit";
  EXPECT_EQ(update_error(), "the device rejected a block of the image");
  EXPECT_THAT(images_up_to_date(), ElementsAre(true, false, false));
  EXPECT_THAT(device->state()->restarts, IsEmpty());
}

TEST_F(Tk800Maintenance, AnUpdateHoldsEveryImageBeforeItTalksToTheDevice) {
  connect(TK810);
  // Other requests come from the listing, which asks for the status now and then.
  const auto requests = [&] {
    // Both counts are read under one handle, so they belong to the same moment.
    const auto state = device->state();
    return std::pair(state->requests[Frame::ping].size(), state->requests[Frame::file].size());
  };
  std::filesystem::remove(bundle() / "tk800/probe.bit");
  const auto before = requests();
  EXPECT_THAT(update_error().as_string(), HasSubstr("probe.bit"));
  // The missing file is noticed before the first ping, so the device is not touched at all.
  EXPECT_EQ(requests(), before);

  put_in_bundle("tk800/probe.bit", images.at("probe.bit"));
  // Gone once the device has been reached: what was read is written all the same.
  device->state()->tamper = [&](Frame type, ByteView, Bytes&) {
    if (type == Frame::ping) std::filesystem::remove(bundle() / "tk800/probe.bit");
  };
  EXPECT_EQ(update_error(), Json());
  for (const auto& [name, content] : images) EXPECT_EQ(device->state()->store.files[name], content);
}

TEST_F(Tk800Maintenance, AnImageWithoutItsNameOnTheDeviceIsRefusedOnlyByAnUpdate) {
  put_in_bundle("tk800/manifest.json", R"({"release":"3.0","images":[
      {"kind":"fpga","file":"core.bit","device_file":"core.bit","label":"Core"},
      {"kind":"mcu","file":"app.bin","label":"Controller"}]})");
  // An incomplete manifest still yields a usable status, with its release and its two images.
  const Json status = connect(TK810);
  EXPECT_EQ(status["error"], Json());
  EXPECT_EQ(status["release"], "3.0");
  EXPECT_THAT(images_up_to_date(), ElementsAre(false, false));
  EXPECT_EQ(update_error(),
            "Controller cannot be written: the manifest gives it no device_file, the name that the device keeps it "
            "under.");
  // The core has a device_file and comes first, yet it is not written either: the manifest is
  // checked as a whole before the first write. Only the serial number's file is in the store.
  EXPECT_THAT(device->state()->store.files, ElementsAre(testing::Key("sn.txt")));
  EXPECT_THAT(device->state()->restarts, IsEmpty());
}

TEST_F(Tk800Maintenance, AnUpdateFailsWhenTheDeviceDoesNotComeBack) {
  connect(TK810);
  // Only the next open needs the permission.
  device->state()->tamper = [&](Frame type, ByteView, Bytes&) {
    // Set as soon as files are being written, so the update gets through its writes and fails on
    // reopening the device after the restart.
    if (type == Frame::file) device->forbidden = true;
  };
  EXPECT_THAT(update_error().as_string(),
              testing::StartsWith("the device did not come back after the update (USB error: Access denied"));
}

TEST_F(Tk800Maintenance, ACancelledUpdateFinishesTheControllersImageFirst) {
  // Long enough for the polling below to catch the device while app.bin is open.
  const std::string long_image(100'000, 'a');
  put_in_bundle("tk800/app.bin", long_image);
  connect(TK810);
  client().send("update_firmware", R"("force":false)");
  ASSERT_TRUE(eventually([&] { return device->state()->store.open_file == "app.bin"; }));
  {
    // Kept for the whole block to hold the simulator up in the middle of app.bin, so that the
    // refused serial number and the closing of the workspace both fall within the update.
    const auto held_up = device->state();
    EXPECT_EQ(set_serial(TK810, TK820)["error"],
              "The device is being updated. Try again once the update has finished.");
    // Closing the workspace is what cancels the update.
    client().send("close_workspace", fmt::format(R"("workspace_id":{})", workspace_id));
    client().drain();
  }
  ASSERT_TRUE(server().logs("firmware update failed: cancelled"));
  EXPECT_EQ(device->state()->store.files["app.bin"], long_image);
  // The image is complete but has no hash beside it, and the restart is left out.
  EXPECT_FALSE(device->state()->store.files.contains("app.bin.hash"));
  EXPECT_THAT(device->state()->restarts, IsEmpty());
}

TEST_F(Tk800Maintenance, IsGivenANewSerialNumber) {
  plug_in(TK810);
  start_server();
  // The C++ literal holds a backslash and an n, which the JSON parser turns into a line break. The
  // error shows it escaped again, so the message stays on one line.
  EXPECT_EQ(set_serial(TK810, "770801800\\n002")["error"], R"(a serial number is 13 digits, got "770801800\n002")");
  EXPECT_EQ(set_serial(TK810, "7707250000001")["error"], "unknown TK800 model for serial 7707250000001");
  EXPECT_EQ(set_serial("7707251000001", TK810)["error"], "RV60e is not given its serial number this way");
  // A failed request returns the serial number it was sent for; a successful one, below, returns
  // the new number.
  EXPECT_EQ(set_serial("123", TK810)["serial"], "123");
  // The four bad requests were turned down before anything was written to the device.
  EXPECT_THAT(requests(Frame::file), IsEmpty());

  const Json reply = set_serial(TK810, "7708018000042");
  EXPECT_EQ(reply["error"], Json());
  EXPECT_EQ(reply["serial"], "7708018000042");
  EXPECT_THAT(device->state()->restarts, ElementsAre(2));
  // The restart makes the device come back under its new number, and the old one has to disappear
  // from the list.
  EXPECT_TRUE(lists("7708018000042"));
  EXPECT_TRUE(lists(TK810, false));
}

TEST_F(Tk800Maintenance, ResetsTheBridgesOfChosenGroups) {
  connect(TK830);
  EXPECT_EQ(reset_error(TK830, "[0,2]", true), Json());
  // An empty list of groups stands for all of them.
  EXPECT_EQ(reset_error(TK830, "[]", false), Json());
  EXPECT_THAT(server().console(), HasSubstr("production: ftdi reset 7708054000001 groups [0, 2] held true"));
  // Groups count from 0, so a TK830 has 0 to 2. One bad entry refuses the whole request, including
  // the valid group 1.
  EXPECT_EQ(reset_error(TK830, "[1,3]", true), "group 3 does not exist: a TK830 has 3 group(s)");
  EXPECT_EQ(reset_error("7707250000001", "[]", true), "RV60 has no FT601 bridge to reset per group");

  // Holding the trigger keeps the capture running while the reset is tried.
  device->state()->holds_trigger = true;
  client().send("start_capture");
  client().await_state("waiting_trigger");
  EXPECT_EQ(reset_error(TK830, "[]", true), "The device is capturing. Try again once the capture has finished.");
  // Only the two accepted requests arrive. The first byte is 0 to hold the reset and 1 to release
  // it; the second has a bit per group, so [0,2] gives 0b101 and the empty list 0xFF.
  EXPECT_THAT(requests(Frame::bridge_reset), ElementsAre(Bytes{0, 0b101}, Bytes{1, 0xFF}));
}

}  // namespace
}  // namespace korvane
