// What only a DM70 does. usb2_capture_test.cpp has its plain captures.
#include "simulators/usb2_fixture.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

/// The firmware bundle has an image of version 6.
class Dm70 : public Usb2Test {
 protected:
  static constexpr const char* SERIAL = "7706250000001";

  // The members are initialised before this body runs, so `image` is ready here although it is
  // declared further down. Its first byte and the manifest's version have to agree, since the
  // restarted device is checked against the manifest.
  Dm70() {
    put_in_bundle("dm70/main.bin", image);
    put_in_bundle("dm70/manifest.json", R"({"release":"1.4","images":[
        {"kind":"fpga","file":"main.bin","label":"Core","version":6}]})");
  }

  std::string update_error() { return update_firmware().back()["error"].as_string(); }

  // The byte that ends a command word is also a fine byte of an image.
  const std::string image = "\x06" + std::string(1023, '\x1A');
  const std::shared_ptr<SimulatedDm70> device = plug_in<SimulatedDm70>(SERIAL);
};

// The ports without a serial number and with 7706020000001A are left out. Neither full length nor
// digits to the end are required: 7706250002 and 7706250ABC are both listed.
TEST_F(Dm70, IsFoundOnlyByItsOwnUsbSerialNumber) {
  serial_bus.add_port("ttyUSB0", "/dev/null", "");
  serial_bus.add_port("ttyUSB1", "/dev/null", "7706020000001A");
  serial_bus.add_port("ttyUSB2", "/dev/null", "7706250002");
  serial_bus.add_port("ttyUSB3", "/dev/null", "7706250ABC");
  connect(SERIAL);
  const Json list = client().request("list_devices");
  std::vector<std::string> serials;
  for (const Json& row : list["devices"].as_array()) serials.push_back(row["serial"].as_string());
  EXPECT_THAT(serials, ElementsAre(SERIAL, "7706250002", "7706250ABC"));
  // /dev/null opens but is no terminal, so setting it up as a serial port fails with this system
  // error.
  EXPECT_THAT(open_device("7706250002")["error"].as_string(), HasSubstr(": serial port: Inappropriate ioctl"));
}

TEST_F(Dm70, SendsItsSettingsInTheDevicesOrder) {
  device->state()->signal.set_channel(1, {5000});
  connect(SERIAL);
  // Forgets the words sent while connecting, so that the indexes below count from the start of the
  // capture.
  device->state()->words.clear();
  client().capture(R"("samples":1000,"sample_rate":30000000,"logic_levels":[1.0],)" +
                   trigger_field(R"({"kind":"none"})", R"({"kind":"logic","channels":[1]})", "b_then_a"));

  std::vector<std::uint32_t> words = device->state()->words;
  // The words from index 4 to 259 run from 0x0003 to 0x07FB in their low half, which is 255 steps
  // of 8. These checks need the original positions, so they come before the erasing.
  EXPECT_EQ(words.at(4), 0x061C0003);
  EXPECT_EQ(words.at(4 + 255), 0x061C07FB);
  // Removes and counts the words whose top byte is 6, so that the order of the others can be
  // compared without them. Later words are cut off at 15. Were there fewer, resize would pad with
  // zeros and the comparison would fail.
  EXPECT_EQ(std::erase_if(words, [](std::uint32_t word) { return word >> 24 == 6; }), 257 + 16);
  words.resize(15);
  EXPECT_THAT(words, ElementsAre(0, 0x02000000, 0x09000000, 0x0D000000, 0x057F0100, 0x07000000, 0x08000000, 0x03000004,
                                 0x040000FF, 0x01000080, 0x09000001, 0x09000003, 0x02000000, 0x0D000001, 0x09000000));
}

TEST_F(Dm70, KeepsItsPortToItself) {
  device->state()->signal = KnownSignal();
  connect(SERIAL);
  client().send("start_capture", trigger_field(edge_trigger(0)));
  // The port is held while the capture waits for its trigger, so the other client must not ask
  // before this state is reached.
  client().await_state("waiting_trigger");

  TestClient other(server().address());
  other.open(fmt::format("hw:{}", SERIAL));
  EXPECT_EQ(other.capture()["detail"], "cannot open the device: DM70 7706250000001 is already open");
  client().send("stop_capture");
  client().await_state("done");
  EXPECT_EQ(other.capture(R"("samples":1000)")["state"], "done");
}

TEST_F(Dm70, IsRebootedWhenItIsMute) {
  // The status and the update both fail on the mute device. The capture after them succeeds, and
  // the log shows the reboot that was tried.
  device->state()->reboots_needed = 1;
  EXPECT_EQ(connect(SERIAL)["error"], "Cannot read 7706250000001: device not responding.");
  EXPECT_THAT(update_error(), StartsWith("The device's clock is not locked"));
  EXPECT_EQ(client().capture(R"("samples":1000)")["state"], "done");
  EXPECT_TRUE(server().logs("dm70: no response at start-up, attempting a reboot"));
}

TEST_F(Dm70, DoesNotOpenWithoutItsClock) {
  connect(SERIAL);
  // The lock is lost after connecting, so it is the opening for the capture that fails.
  device->state()->clock_locked = false;
  EXPECT_EQ(client().capture()["detail"],
            "cannot open the device: device did not finish starting up (PLL never locked)");
}

TEST_F(Dm70, FailsWhenItsStreamIsSilentBeforeTheTriggerOrMisaligned) {
  connect(SERIAL);
  // Each assignment replaces the whole set of faults, so the stall does not carry over into the
  // next case.
  device->state()->faults = {.stall_at = 16};
  EXPECT_EQ(client().capture()["detail"], "device not responding");

  device->state()->faults = {.garbage_at = 4800, .garbage = Bytes(11, 0)};
  const Json end = client().capture();
  EXPECT_EQ(end["detail"], "capture stream corrupted: stream misaligned at byte 4800 (alignment marker missing)");
  // What arrived before the corruption is kept and must be right up to the last sample reported.
  expect_captured(signal, 4, 42, end["last_sample"].as_int());

  // Without a position the garbage goes to its default place, and there it does not spoil the
  // capture: all 6000 samples come out right.
  device->state()->faults = {.garbage = Bytes(11, 0)};
  device->state()->signal = KnownSignal().set_channel(0, {5000});
  EXPECT_EQ(client().capture(R"("samples":6000)")["state"], "done");
  expect_captured(KnownSignal().set_channel(0, {5000}), 4, 42, 6000);
}

TEST_F(Dm70, HasItsFirmwareUpdatedAndItsBootBlockRestored) {
  device->state()->flash.load(SimulatedFlash::BOOT_BLOCK_ADDRESS, Bytes(32, 0));
  EXPECT_EQ(connect(SERIAL)["state"], "update_available");
  const std::vector<Json> messages = update_firmware();
  EXPECT_EQ(messages.front()["step"], "Checking the recovery firmware");
  EXPECT_TRUE(messages.back()["error"].is_null()) << messages.back();

  const SimulatedFlash flash = device->state()->flash;
  // 1024 bytes of image, 256 zeros and one blank byte make 1281.
  EXPECT_EQ(text_of(flash.read(0, 1281)), image + std::string(256, '\0') + "\xFF");
  EXPECT_EQ(flash.read(SimulatedFlash::BOOT_BLOCK_ADDRESS, 32), SimulatedFlash::BOOT_BLOCK);
  // The order matters: the boot block's sector is erased and restored first, so a recovery image
  // is in place before the old one at 0 goes. Image and zeros take 1280 bytes, which fit in one
  // sector.
  EXPECT_THAT(flash.erased_sectors, ElementsAre(0x7FF000, 0));
  EXPECT_TRUE(server().logs("dm70: restarted on firmware version 6"));
  EXPECT_EQ(client().request("firmware_status")["state"], "up_to_date");
}

TEST_F(Dm70, RefusesAnImageThatIsTooLargeAndNoticesOneThatDidNotTake) {
  connect(SERIAL);
  // The bundle is changed after connecting, and the update works from the new file. At 8 MiB the
  // image would fill the whole flash and leave no room for the boot block.
  put_in_bundle("dm70/main.bin", std::string(8 << 20, 6));
  EXPECT_THAT(update_error(), StartsWith("The new core is too large for the device"));
  EXPECT_THAT(device->state()->flash.erased_sectors, IsEmpty());
  // The manifest still promises version 6, so the mismatch shows up once the device has restarted.
  put_in_bundle("dm70/main.bin", "\x02");
  EXPECT_THAT(update_error(), StartsWith("The device restarted on firmware version 2 instead of 6"));
}

}  // namespace
}  // namespace korvane
