/*
 * Replaces the firmware of devices whose FPGA boots from an SPI flash. An update takes the flash
 * bus from the FPGA, makes sure of the recovery firmware, erases and programs the image, hands the
 * bus back, then reboots and compares the version that the device reports. The order matters:
 * until the recovery firmware is known to be there, the old image is left alone. A check merely
 * opens the device and reads its version.
 */
#include "device-hw/flash_update.h"

#include "core/log.h"
#include "core/text.h"
#include "device-hw/retry.h"
#include "device-hw/spiflash.h"

namespace korvane {
namespace {

using std::this_thread::sleep_for;

constexpr auto STATUS_PATIENCE = 2s;
constexpr std::uint64_t PER_MILLE = 1000;
// The two shares add up to 1, so progress runs from 0 to 265 while erasing and on to 1000 while
// writing.
constexpr float ERASE_SHARE = 0.265F;
constexpr float WRITE_SHARE = 0.735F;
constexpr std::string_view REPLUG_ADVICE = "Unplug it and plug it in again; it falls back on its recovery firmware.";

Result<void> check_recovery(SpiFlash& flash, bool erase_first) {
  const Result<bool> restored = flash.check_boot_block(erase_first);
  if (!restored) log_line("recovery firmware could not be restored ({}), update abandoned", restored.error());
  // Returns the error, if there is one, after it has been logged above. True means that the block
  // had to be written anew.
  if (TRY(restored)) log_line("recovery firmware was missing and has been restored");
  return {};
}

/// Reports a phase that goes through `length` bytes, and takes `share` of the whole job from `start` on.
SpiFlash::BeforeEach phase(const FirmwareJob& job, std::string step, std::size_t length, float start, float share) {
  // `job` is captured by reference and must outlive the callback; the rest is copied. Halfway
  // through writing, 0.5 * 0.735 + 0.265 = 0.6325, which is reported as 632 of 1000.
  return [=, &job, step = std::move(step)](std::uint32_t address) -> FirmwareResult<void> {
    // An error returned from here is how a cancellation reaches the erase and program loops.
    TRY(job.check_cancel());
    const float done = static_cast<float>(address) / static_cast<float>(length) * share + start;
    job.report({step, static_cast<std::uint64_t>(done * PER_MILLE), PER_MILLE});
    return {};
  };
}

FirmwareResult<void> write_image(const FlashDevice& device, FpgaLink& link, const BundleImage& image,
                                 const FirmwareJob& job) {
  SpiFlash flash = TRY(SpiFlash::identify(link));
  const FlashChip& chip = flash.chip();
  log_line("{}: configuration flash {:#04x}/{:#04x}, {} KB, {} B pages", device.driver, chip.manufacturer,
           chip.capacity, chip.size / 1024, SpiFlash::PAGE_SIZE);
  const std::string name = to_lower(image.label);
  // The bytes are there only after `read_images`; before that the pointer is null. What has to
  // fit, and what is erased, is the padded length.
  const Bytes padded = pad_to_block(*image.bytes, SpiFlash::PAGE_SIZE);
  if (padded.size() > flash.image_room()) {
    return fail("The new {} is too large for the device: it takes {} bytes, and there is room for {}.", name,
                padded.size(), flash.image_room());
  }

  job.report({"Checking the recovery firmware", 0, PER_MILLE});
  // From the erase on, the device depends on its recovery firmware if the update breaks off, so a
  // failure here must end the update.
  TRY(check_recovery(flash, device.erase_boot_sector));
  sleep_for(device.pause_before_erase);
  TRY(flash.erase_range(0, padded.size(), phase(job, "Erasing the old " + name, padded.size(), 0, ERASE_SHARE)));
  return flash.program(0, padded, phase(job, "Writing the new " + name, padded.size(), ERASE_SHARE, WRITE_SHARE));
}

Result<void> restart_on(const BundleImage& image, const FlashDevice& device, std::unique_ptr<FpgaLink> link) {
  TRY(link->send_command(FpgaCommand::reboot, 0));
  // Closes the old connection before the device is opened again. This is why the function takes
  // ownership of the link.
  link.reset();
  sleep_for(1s);
  const auto reopened = retry_for(15s, 250ms, device.open);
  if (!reopened) return fail("The device did not come back after the update ({}). {}", reopened.error(), REPLUG_ADVICE);
  const FpgaReadiness readiness = TRY((*reopened)->await_ready(30s));
  // `await_ready` reports an unlocked clock as a result and not as an error, so it has to be
  // tested.
  if (!readiness.clock_locked) return fail("The device did not restart after the update. {}", REPLUG_ADVICE);
  log_line("{}: restarted on firmware version {}", device.driver, readiness.firmware_version);
  // A device that still reports 4 after image 5 was written fails here. A forced older image
  // passes, as it is not newer than what the device reports. `is_newer` holds only for an image
  // with a version, so reading it below is valid.
  if (is_newer(image, readiness.firmware_version)) {
    return fail("The device restarted on firmware version {} instead of {}, so the update did not take. Try it again.",
                readiness.firmware_version, *image.version);
  }
  return {};
}

}  // namespace

Result<FirmwareCheck> check_flash_firmware(const FlashDevice& device, const LoadedManifest& manifest) {
  const std::unique_ptr<FpgaLink> link = TRY(device.open());
  const FpgaReadiness readiness = TRY(link->await_ready(STATUS_PATIENCE));
  // An answer is enough for a check: the version is shown even when the clock is not locked,
  // whereas an update insists on the lock.
  if (!readiness.answered) return fail(NOT_RESPONDING);
  return check_by_version(manifest, readiness.firmware_version);
}

FirmwareResult<void> update_flash_firmware(const FlashDevice& device, const LoadedManifest& manifest,
                                           const FirmwareJob& job) {
  std::unique_ptr<FpgaLink> link = TRY(device.open());
  const FpgaReadiness readiness = TRY(link->await_ready(STATUS_PATIENCE));
  if (!readiness.clock_locked) {
    return fail(
        "The device's clock is not locked, so its firmware cannot be replaced safely. Unplug it, plug it in again, and "
        "retry.");
  }
  // Takes one image at most, the first match in manifest order. With `force` that is the first
  // image, whatever its version, even when it has none.
  const auto image = std::ranges::find_if(manifest.images, [&](const BundleImage& candidate) {
    return job.force || is_newer(candidate, readiness.firmware_version);
  });
  // Nothing is newer, which is a success: the flash is not touched and the device is not
  // restarted.
  if (image == manifest.images.end()) return {};

  TRY(link->send_command(FpgaCommand::flash_bus, FLASH_BUS_DESELECT));
  // Kept instead of being returned at once, so that the bus goes back to the FPGA even after a
  // failed or cancelled write.
  const FirmwareResult<void> written = write_image(device, *link, *image, job);
  const Result<void> handed_back = link->send_command(FpgaCommand::flash_bus, FLASH_BUS_TO_FPGA);
  sleep_for(10ms);
  // Tested first, so that the cause is reported when both the write and the hand-back fail.
  TRY(written);
  TRY(handed_back);

  job.report({"Restarting the device", 1, 1});
  return restart_on(*image, device, std::move(link));
}

}  // namespace korvane
