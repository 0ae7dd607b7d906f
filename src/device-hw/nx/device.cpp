/*
 * Opens an NX through its D2XX bridge and makes sure that its FPGA runs the application image. The
 * version request is the probe for everything: it shows which image runs, whether a switch worked
 * and whether the device answers at all. If the application is not found running, `start` checks
 * the firmware mark, goes through the bootloader and then lets the new image settle. Commands
 * bring no acknowledgement that is read here, so fixed pauses follow them.
 */
#include "device-hw/nx/device.h"

#include <thread>

#include "core/clock.h"
#include "core/log.h"

namespace korvane::nx {
namespace {

using std::this_thread::sleep_for;

constexpr std::uint8_t VERSION_REQUEST[] = {0xFD, 0x00, 0x01, 0x02, 0xFE};
constexpr std::size_t VERSION_ANSWER_SIZE = 4;
constexpr std::uint8_t RUN_APPLICATION = 0x93;
constexpr std::uint8_t RUN_BOOTLOADER = 0x94;

constexpr std::string_view NO_VERSION_ANSWER = "the device does not answer its version request";

// Folds three outcomes into one result: a bridge error passes through, silence becomes an error of
// its own, and a byte is decoded.
Result<NxVersion> version_from(const Result<std::optional<std::uint8_t>>& answer) {
  const std::optional<std::uint8_t> byte = TRY(answer);
  if (!byte) return fail(NO_VERSION_ANSWER);
  return NxVersion::decode(*byte);
}

}  // namespace

Result<NxVersion> NxVersion::decode(std::uint8_t byte) {
  // 0x25 is version 2.5. Only two bits of the upper half are kept, so 0xE5 is 2.5 as well.
  if (byte > 0x0F) return NxVersion{Image::application, byte >> 4 & 3, byte & 0x0F};
  if (byte == 1) return NxVersion{Image::bootloader, 0, 1};
  return fail("the device answered an unexpected version byte {:#04x}", byte);
}

Result<void> NxDevice::start() {
  // Any failure here, even one of the bridge, leads on to the longer route instead of ending the
  // start.
  if (const Result<NxVersion> version = read_version(); version && version->image == Image::application) {
    app_version_ = *version;
    return {};
  }
  // Must precede the switch, so that an image marked invalid is not started.
  TRY(require_valid_firmware());
  TRY(reach_bootloader());
  boot_version_ = TRY(read_version());
  TRY(switch_to(Image::application));
  app_version_ = TRY(read_version());
  return settle();
}

Result<void> NxDevice::control(Control what) {
  TRY(bridge_.write({CONTROL, std::to_underlying(what)}));
  sleep_for(5ms);
  return {};
}

Result<void> NxDevice::reset() {
  TRY(send_idle(AT_REST));
  TRY(control(Control::rest));
  // Purged last, so that what the device sent until it came to rest is dropped too.
  return bridge_.purge_received();
}

Result<std::optional<std::uint8_t>> NxDevice::request_version() {
  TRY(bridge_.write(VERSION_REQUEST));
  const auto deadline = Clock::now() + 100ms;
  while (TRY(bridge_.queue_status()) < VERSION_ANSWER_SIZE) {
    // No answer in time is an empty optional, which callers can tell from a failure of the bridge.
    if (Clock::now() >= deadline) return std::nullopt;
    sleep_for(1ms);
  }
  const Bytes answer = TRY(bridge_.read_to_vec(VERSION_ANSWER_SIZE));
  // Only the first of the four bytes is used. An empty read counts as 0, which `decode` refuses.
  return answer.empty() ? 0 : answer[0];
}

Result<NxVersion> NxDevice::read_version() { return version_from(request_version()); }

Result<void> NxDevice::require_valid_firmware() {
  constexpr std::uint32_t MARK_WORD = 32;
  constexpr std::uint8_t VALID_MARK = 0x88;
  if ((TRY(bridge_.read_eeprom(MARK_WORD)) & 0xFF) == VALID_MARK) return {};
  return fail("the device's firmware is marked invalid: a firmware update did not complete");
}

Result<void> NxDevice::reach_bootloader() {
  constexpr int ATTEMPTS = 20;
  for (int attempt = 1;; ++attempt) {
    // A failed reset ends the attempts at once, whereas a failed or senseless version answer is
    // tried again, up to 20 times.
    TRY(reset());
    const auto answer = request_version();
    if (const Result<NxVersion> version = version_from(answer)) {
      return version->image == Image::bootloader ? Result<void>() : switch_to(Image::bootloader);
    }
    // The last attempt decides the error: the bridge's own if the request failed, otherwise, even
    // after a nonsense byte, that there was no answer.
    if (attempt == ATTEMPTS) return answer ? fail(NO_VERSION_ANSWER) : std::unexpected(answer.error());
    sleep_for(50ms);
  }
}

Result<void> NxDevice::switch_to(Image image) {
  const bool application = image == Image::application;
  TRY(bridge_.write({application ? RUN_APPLICATION : RUN_BOOTLOADER}));
  sleep_for(900ms);
  // An image that has not started may answer nothing, or nonsense: that too is a failed switch. Only a failure of the
  // bridge itself is told as it is.
  const std::optional<std::uint8_t> answer = TRY(request_version());
  if (const Result<NxVersion> version = version_from(answer); version && version->image == image) return {};
  return fail("the FPGA did not switch to its {} image", application ? "Application" : "Bootloader");
}

Result<void> NxDevice::send_idle(FrameFlags flags) { return bridge_.write(encode_nx_idle_config(*model_, flags)); }

/// An application that has just started needs its flags toggled a few times.
Result<void> NxDevice::settle() {
  constexpr int ROUNDS = 5;
  for (int round = 0; round < ROUNDS; ++round) {
    // Five rounds of two frames, each after 40 ms, take at least 400 ms. They end on flags 0 and
    // 0, so the frame at rest has to follow.
    for (const FrameFlags flags : {FrameFlags{1, 1}, FrameFlags{0, 0}}) {
      sleep_for(40ms);
      TRY(send_idle(flags));
    }
  }
  return send_idle(AT_REST);
}

Result<NxDevice> open_nx(const std::string& serial) {
  // Comes before the bridge is opened and before the model looked up for the serial is
  // dereferenced.
  if (family_from_serial(serial) != DeviceFamily::nx) return fail("serial number {} is not an NX", serial);
  NxDevice device(TRY(D2xxDevice::open(serial)), *DeviceModel::from_serial(serial));
  TRY(device.start());
  const NxVersion version = device.app_version();
  log_line("{} {}: firmware {}.{}", device.model().model_id, serial, version.major, version.minor);
  return device;
}

}  // namespace korvane::nx
