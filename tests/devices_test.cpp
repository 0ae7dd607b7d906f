// Hot-plug, device information and firmware, shown on the RV60.
#include <fmt/core.h>

#include "simulators/rv60_fixture.h"
#include "simulators/usb2_fixture.h"
#include "support/eventually.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// WithSerialBus stands first among the bases, so it is built before Rv60Test and destroyed after
// it.
class HotPlug : protected WithSerialBus, public Rv60Test {
 protected:
  // Waits for two more list calls, not one. With 7 calls counted at the start it returns at 9:
  // call 7 may have begun before the test's latest change, call 8 began after it, and call 9 shows
  // that polling went on from there. A timeout fails the test, but ASSERT_TRUE leaves just this
  // helper, so the caller runs on.
  void await_polls() {
    const std::size_t polls = bus.calls_of("FT_CreateDeviceInfoList");
    ASSERT_TRUE(eventually([&] { return bus.calls_of("FT_CreateDeviceInfoList") >= polls + 2; }));
  }

  // Lists of another length do not end the wait, so a test may pass through intermediate states.
  // The count must therefore differ from that of any older list still unread, or the stale one is
  // taken for the answer.
  Json await_devices(std::size_t count) {
    return client().await("hw_devices", [&](const Json& list) { return list["devices"].size() == count; })["devices"];
  }
};

TEST_F(HotPlug, TellsClientsOfDevicesThatComeAndGo) {
  bus.attach(std::make_shared<SimulatedRv60>("770819000001"));
  connect();
  // Drops the messages that came with connecting, so that the list awaited below is one sent after
  // this point.
  client().drain();
  bus.attach(std::make_shared<SimulatedRv60>("7707251000002"));
  EXPECT_EQ(await_devices(2), R"([
      {"serial":"7707250000001","description":"Korvane RV60","model":"rv60","probes":[],"booting":false},
      {"serial":"7707251000002","description":"Korvane RV60","model":"rv60e","probes":[],"booting":false}])"_json);
  EXPECT_THAT(server().console(), HasSubstr("hw: 7707251000002 (Korvane RV60) [rv60e]\n"));

  device->cable.unplug();
  EXPECT_EQ(await_devices(1)[0]["serial"], "7707251000002");
  // Losing the device does not close its workspace: the count is still 1 after the unplugging.
  EXPECT_EQ(client().request("workspace_list")["workspaces"].size(), 1);
}

// Saves and reloads a workspace whose device is absent. While it is away the server offers the
// device that is present, and once the missing serial turns up it is attached without a further
// request from the client.
TEST_F(HotPlug, AttachesTheDeviceOfAFileWhenItComes) {
  connect();
  const std::string path = R"("path":)" + json_string(server().data() / "run.korv");
  client().open("hw:7707250000002");
  // Both commands take the same path, and the load reads what the save wrote, so each io_done has
  // to arrive before the next command is sent.
  for (const char* command : {"save_workspace", "load_workspace"}) {
    client().send(command, path);
    ASSERT_EQ(client().await("io_done")["error"], nullptr);
  }
  EXPECT_EQ(client().await("device_offer")["serial"], "7707250000001");
  bus.attach(std::make_shared<SimulatedRv60>("7707250000002"));
  EXPECT_EQ(client().await("device_attached")["device"], "hw:7707250000002");
  client().await("firmware_status");
}

TEST_F(HotPlug, KeepsItsWholeListWhileTheLibraryCannotList) {
  Environment environment;
  // The serial bus has to be in the environment before connect() uses it.
  serial_bus.announce(environment);
  connect(environment);
  // Lets polling settle before the drain, so that an early list is not mistaken for a reaction to
  // the failure that follows.
  await_polls();
  client().drain();
  bus.fail_calls("FT_CreateDeviceInfoList", 4);
  // This port appears while the other bus cannot be listed. Sending a list with the port alone
  // would tell clients that the RV60 had gone, so the test expects no message at all and a list
  // that still has its one device.
  serial_bus.add_port("ttyUSB0", "/dev/null", "7706250000009");
  await_polls();
  EXPECT_THAT(client().drain(), IsEmpty());
  EXPECT_EQ(client().request("list_devices")["devices"].size(), 1);

  // Ends the failures. The next list then brings both the device that was kept and the port added
  // in the meantime.
  bus.fail_calls("FT_CreateDeviceInfoList", 0);
  EXPECT_EQ(await_devices(2), R"([
      {"serial":"7707250000001","description":"Korvane RV60","model":"rv60","probes":[],"booting":false},
      {"serial":"7706250000009","description":"DM70","model":"dm70","probes":[],"booting":false}])"_json);
}

TEST_F(HotPlug, FindsTheBridgeLibrariesAboveTheProgramsFolder) {
  constexpr const char* RV40_SERIAL = "7707211000001";
  host.add<D2xxBus>().attach(std::make_shared<SimulatedRv40>(RV40_SERIAL));
  const TempDir scratch;
  const Path program = TestServer::install(scratch / "korvane");
  Environment environment;
  host.announce(environment);
  for (const char* variable : {"KORVANE_FTD3XX_LIB", "KORVANE_FTD2XX_LIB"}) {
    // The path has to be read before the variable is overwritten below. The copy lands two levels
    // up from the program file, in the install root, which is the folder named in the console line
    // expected at the end.
    const Path library = environment[variable];
    fs::copy_file(library, program.parent_path().parent_path() / library.filename());
    environment[variable] = "";
  }
  start_server(environment, program);
  // One device hangs on each library, so finding both shows that both libraries were loaded, while
  // the console check covers the D2XX one alone.
  EXPECT_TRUE(lists(SERIAL));
  EXPECT_TRUE(lists(RV40_SERIAL));
  EXPECT_THAT(server().console(),
              HasSubstr(fmt::format("d2xx: using {}/libftd2xx.so", (scratch / "korvane").string())));
}

TEST_F(DeviceTest, WithoutALibraryTheServerSaysSoAndRuns) {
  // The C math library loads without trouble but has none of the FTD3XX functions, so this covers
  // a file that is a library and yet not the right one.
  start_server({{"KORVANE_FTD3XX_LIB", "libm.so.6"}});
  EXPECT_TRUE(server().logs("hotplug: no FTD3XX library loaded"));
  client().open("hw:7707250000001");
  EXPECT_THAT(client().await("firmware_status")["error"].as_string(), StartsWith("no firmware package in /"));
  EXPECT_EQ(client().capture()["detail"], "cannot open the device: device not found: 7707250000001");
}

TEST_F(DeviceTest, DeviceInfoTriesFourTimesEvenASerialOfNoFamily) {
  start_server();
  client().open("hw:123");
  client().await("firmware_status");
  // Timed from after the firmware status, so that its own work does not count towards the bound.
  // Four tries have three pauses of 250 ms between them, which gives at least 750 ms.
  const auto start = Clock::now();
  EXPECT_EQ(client().request("device_info")["error"],
            "Serial number 123 belongs to no device family this server knows.");
  EXPECT_GE(Clock::now() - start, 3 * 250ms);
}

TEST(SimulatedList, StandsInForTheHardware) {
  // The value splits at its commas into "7708018000001", "", "x: y:z", "x" and "". The empty
  // entries are dropped, and so is the second x, whose serial is already taken. An entry splits at
  // its first colon alone, so x gets the description " y:z" with its space and second colon, while
  // an entry without a colon gets "RV60".
  TestServer server(Environment{{"KORVANE_HW_SIMULATE", "7708018000001,,x: y:z,x,"}});
  EXPECT_EQ(TestClient(server.address()).greeting("hw_devices")["devices"], R"([
      {"serial":"7708018000001","description":"RV60","model":"tk810","probes":[],"booting":false},
      {"serial":"x","description":" y:z","model":"rv60","probes":[],"booting":false}])"_json);
  EXPECT_THAT(server.console(), Not(HasSubstr("hotplug:")));
}

TEST_F(Rv60Test, DeviceInfoShowsTheStatusWord) {
  // The index counts from 0 and the labels from 1, so bank [1] is the "Memory bank 2" that reads
  // FAULT below.
  device->state()->memory_bank_ok[1] = false;
  connect();
  EXPECT_EQ(client().request("device_info")["rows"], R"([
      {"label":"Device model","value":"RV60","healthy":null,"dim":false},
      {"label":"Serial number","value":"7707250000001","healthy":null,"dim":false},
      {"label":"Software version","value":"5","healthy":null,"dim":false},
      {"label":"Hardware version","value":"2","healthy":null,"dim":false},
      {"label":"Sampling clock","value":"locked","healthy":true,"dim":false},
      {"label":"Memory bank 1","value":"OK","healthy":true,"dim":false},
      {"label":"Memory bank 2","value":"FAULT","healthy":false,"dim":false},
      {"label":"Memory bank 3","value":"OK","healthy":true,"dim":false},
      {"label":"Memory bank 4","value":"OK","healthy":true,"dim":false}])"_json);

  device->cable.unplug();
  EXPECT_THAT(client().request("device_info")["error"].as_string(),
              StartsWith("Cannot read 7707250000001: FTD3XX error 2"));
  EXPECT_EQ(client().request("firmware_status")["error"],
            "Cannot read 7707250000001: FTD3XX error 2 (DEVICE_NOT_FOUND).");
}

class Firmware : public Rv60Test {
 protected:
  // The last message of an update carries its outcome. A successful update has null there, so this
  // helper is for updates that are expected to fail.
  std::string update_error(bool force = false) { return update_firmware(force).back()["error"].as_string(); }

  // Returns at the first progress message of the step, while the update is still under way, so
  // that a test can interfere in the middle of it.
  void await_step(std::string_view step) {
    client().await("firmware_progress", [&](const Json& progress) { return progress["step"] == step; });
  }
};

TEST_F(Firmware, IsCheckedOnceAndUpdatedWithProgress) {
  // Zeros stand for an old image: they differ from the 0xFF of erased flash, so the reads below
  // can tell an erased byte from an untouched one.
  device->state()->flash.load(0, Bytes(9000, 0));
  device->state()->flash.load(SimulatedFlash::BOOT_BLOCK_ADDRESS, Bytes(32, 0xFF));
  EXPECT_EQ(connect(), R"({"type":"firmware_status","id":0,"serial":"7707250000001","model":"rv60","release":"2.1",
      "state":"update_available","images":[{"kind":"fpga","label":"FPGA Image","up_to_date":false}],"error":null})"_json);

  std::vector<Json> messages = update_firmware();
  EXPECT_TRUE(messages.back()["error"].is_null()) << messages.back();
  // Takes off the closing message, which has no step or share, before the progress is examined.
  messages.pop_back();
  std::vector<std::string> steps;
  std::vector<double> shares;
  for (const Json& progress : messages) {
    // Repeats of a step are folded into one entry, but a step that came back later would show up
    // again and fail the comparison. The shares are kept for each message and must not fall from
    // one step to the next.
    if (steps.empty() || progress["step"] != steps.back()) steps.push_back(progress["step"].as_string());
    shares.push_back(progress["done"].as_double() / progress["total"].as_double());
  }
  EXPECT_THAT(steps, ElementsAre("Checking the recovery firmware", "Erasing the old fpga image",
                                 "Writing the new fpga image", "Restarting the device"));
  EXPECT_TRUE(std::ranges::is_sorted(shares));

  const SimulatedFlash flash = device->state()->flash;
  // The image fills 4096 bytes, 256 zeros follow it, and the byte after those reads 0xFF although
  // a zero was loaded there. These 4352 bytes reach into a second sector, hence the erased sectors
  // 0 and 4096. The boot block's sector is not among them, as its place was already blank.
  EXPECT_EQ(text_of(flash.read(0, 4096 + 257)), image + std::string(256, '\0') + "\xFF");
  EXPECT_EQ(flash.read(SimulatedFlash::BOOT_BLOCK_ADDRESS, 32), SimulatedFlash::BOOT_BLOCK);
  EXPECT_THAT(flash.erased_sectors, ElementsAre(0, 4096));
  EXPECT_THAT(server().console(), HasSubstr("rv60: configuration flash 0xef/0x17, 8192 KB, 256 B pages\n"
                                            "recovery firmware was missing and has been restored\n"
                                            "rv60: restarted on firmware version 6\n"
                                            "firmware update done\n"));

  EXPECT_EQ(client().request("firmware_status")["state"], "up_to_date");
  // With the image up to date there is nothing to write, so the update ends at once without any
  // progress.
  EXPECT_THAT(types_of(update_firmware()), ElementsAre("firmware_done"));
  EXPECT_EQ(client().capture(R"("samples":1000)")["state"], "done");
}

TEST_F(Firmware, HoldsTheDeviceAgainstEveryWorkspaceUntilItsOwnIsClosed) {
  // A 1 MiB image covers 256 sectors of 4096 bytes, which keeps the erasing going while both
  // clients make their requests.
  offer_image(std::string(1 << 20, 6));
  connect();
  TestClient other(server().address());
  other.open(fmt::format("hw:{}", SERIAL));
  other.await("firmware_status");
  client().send("update_firmware");
  await_step("Erasing the old fpga image");

  for (TestClient* asking : {&client(), &other}) {
    asking->send("start_capture");
    EXPECT_THAT(asking->await("capture_refused")["reason"].as_string(), StartsWith("The device is being updated."));
    asking->send("update_firmware");
    EXPECT_EQ(asking->await("firmware_done")["error"], "an update of this device is already running.");
  }

  // The other client closes the first one's workspace, which cancels the update that belongs to
  // it. The flash must be handed back and the device not restarted, or the capture that follows
  // could not run.
  other.send("close_workspace", fmt::format(R"("workspace_id":{})", workspace_id));
  EXPECT_EQ(client().await("firmware_done")["error"], "cancelled");
  EXPECT_FALSE(device->state()->host_has_flash);
  EXPECT_EQ(device->state()->reboots, 0);
  EXPECT_EQ(other.capture(R"("samples":1000)")["state"], "done");
}

TEST_F(Firmware, KeepsTheDeviceListedWhileItIsAway) {
  connect();
  client().send("update_firmware");
  // The unplugging has to wait for the restart. Before it, as FailsWhenTheDeviceVanishes shows, a
  // lost device ends the update.
  ASSERT_TRUE(eventually([&] { return device->state()->reboots == 1; }));
  bus.fail_calls("FT_Create", 2);
  device->cable.unplug();
  // Two more polls find the device gone, and it must still be listed, because the update is
  // waiting for its return.
  const std::size_t polls = bus.calls_of("FT_CreateDeviceInfoList");
  ASSERT_TRUE(eventually([&] { return bus.calls_of("FT_CreateDeviceInfoList") >= polls + 2; }));
  EXPECT_EQ(client().request("list_devices")["devices"][0]["description"], "Korvane RV60");

  device->plug_in_again();
  bus.fail_calls("FT_Create", 0);
  EXPECT_TRUE(client().await("firmware_done")["error"].is_null());
}

TEST_F(Firmware, ErasesNothingUnlessThatIsSafe) {
  connect();
  device->state()->clock_locked = false;
  EXPECT_THAT(update_error(), StartsWith("The device's clock is not locked"));
  // The refusal comes before any command word has reached the device.
  EXPECT_THAT(device->state()->words, IsEmpty());
  device->state()->clock_locked = true;

  // The image has 8388608 - 4096 = 8384512 bytes, exactly the room below the last sector. The 256
  // bytes that follow an image bring it to 8384768, so it is refused by that margin alone.
  offer_image(std::string((8 << 20) - 4096, 6));
  EXPECT_EQ(update_error(),
            "The new fpga image is too large for the device: it takes 8384768 bytes, and there is room for 8384512.");

  offer_image(image);
  // Zeros, unlike the blank 0xFF bytes of the first test, keep the boot block from being written.
  // The update has to stop there, with the old image still whole.
  device->state()->flash.load(SimulatedFlash::BOOT_BLOCK_ADDRESS, Bytes(32, 0));
  EXPECT_EQ(update_error(), "the SPI flash did not keep the boot block that was written to it");
  EXPECT_TRUE(server().logs("update abandoned"));
  EXPECT_THAT(device->state()->flash.erased_sectors, IsEmpty());
  EXPECT_FALSE(device->state()->host_has_flash);
}

TEST_F(Firmware, FailsWhenTheDeviceComesBackOnAnOlderVersion) {
  offer_image("\x02");
  // Version 7 is newer than the bundle's 6, so the status is up_to_date and the update has to be
  // forced. The image's first byte is the version that the simulated device restarts on, here 2.
  device->state()->firmware_version = 7;
  EXPECT_EQ(connect()["state"], "up_to_date");
  EXPECT_THAT(update_error(true), StartsWith("The device restarted on firmware version 2 instead of 6"));
}

TEST_F(Firmware, FailsWhenTheDeviceVanishes) {
  offer_image(std::string(1 << 20, 6));
  connect();
  client().send("update_firmware");
  await_step("Erasing the old fpga image");
  device->cable.unplug();
  EXPECT_EQ(client().await("firmware_done")["error"], "device link: FTD3XX error 30 (DEVICE_NOT_CONNECTED)");
  EXPECT_TRUE(lists(SERIAL, false));
}

TEST_F(Firmware, IsFoundBesideAnInstalledServer) {
  const TempDir scratch;
  const Path program = TestServer::install(scratch / "korvane");
  // The bundle goes into the program's own folder under the name "firmware".
  fs::copy(bundle(), program.parent_path() / "firmware", fs::copy_options::recursive);
  start_server({{"KORVANE_FIRMWARE_DIR", ""}}, program);
  EXPECT_EQ(open_device(SERIAL)["release"], "2.1");
}

TEST_F(Firmware, IsRefusedWhereThereIsNoneToUpdate) {
  // The RV40 gets a complete package, so its refusal cannot come from a missing one.
  put_in_bundle("rv40/image", "x");
  put_in_bundle("rv40/manifest.json", R"({"release":"1","images":[{"kind":"fpga","file":"image","label":"Core"}]})");
  start_server();
  const struct {
    const char* device;
    const char* status_error;
    // Defaults to the member above it, which is initialised first. A case with two strings
    // therefore expects the same error from the status and the update, and the demo workspace
    // gives a third because its errors differ.
    const char* update_error = status_error;
  } cases[] = {{"hw:7707210000001", "the RV40 is not updated from Korvane"},
               {"hw:123", "Serial number 123 belongs to no device family this server knows."},
               {"rv60", "A demo workspace drives no device, so there is no firmware to check.",
                "This workspace has no device attached."}};
  for (const auto& expected : cases) {
    client().open(expected.device);
    const Json status = client().request("firmware_status");
    EXPECT_EQ(status["state"], "unknown");
    EXPECT_EQ(status["error"], expected.status_error);
    EXPECT_EQ(update_error(), expected.update_error);
  }
}

}  // namespace
}  // namespace korvane
