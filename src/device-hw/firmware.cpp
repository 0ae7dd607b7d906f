/*
 * Routes firmware checks and updates to the driver of the device's family. Both paths load the
 * family's manifest first and then look up the driver's pair of functions, so a missing package is
 * reported before a family that has no driver here. Checking passes the manifest on as loaded,
 * while updating first reads the image bytes into it.
 */
#include "device-hw/firmware.h"

#include "device-hw/dm70/firmware.h"
#include "device-hw/retry.h"
#include "device-hw/rv60/firmware.h"
#include "device-hw/tk800/firmware.h"

namespace korvane {
namespace {

/// What a family's driver does with its part of the bundle.
struct FamilyFirmware {
  std::function<FirmwareResult<FirmwareCheck>(const std::string& serial, const LoadedManifest&)> check;
  std::function<FirmwareResult<void>(const std::string& serial, const LoadedManifest&, const FirmwareJob&)> update;
};

std::unexpected<FirmwareError> not_updated(std::string_view family_name) {
  return std::unexpected(
      FirmwareError(fmt::format("the {} is not updated from Korvane", family_name), FirmwareError::Kind::no_package));
}

FirmwareResult<FamilyFirmware> firmware_of(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::rv60:
      return FamilyFirmware{rv60::read_rv60_firmware_version, rv60::update_rv60_firmware};
    case DeviceFamily::rv40:
      return not_updated("RV40");
    case DeviceFamily::tk800:
      return FamilyFirmware{tk800::check_tk800_images, tk800::update_tk800_firmware};
    case DeviceFamily::dm70:
      return FamilyFirmware{dm70::read_dm70_firmware_version, dm70::update_dm70_firmware};
    case DeviceFamily::nx:
      return not_updated("NX");
  }
  // Each family above returns, so a new one needs its own case: reaching this point is undefined
  // behaviour.
  std::unreachable();
}

}  // namespace

FirmwareResult<FirmwareCheck> device_firmware_status(DeviceFamily family, const std::string& serial) {
  const LoadedManifest manifest = TRY(load_manifest(family));
  return TRY(firmware_of(family)).check(serial, manifest);
}

Result<FirmwareCheck> query_firmware_status(const std::string& serial) {
  const DeviceFamily family = TRY(DeviceModel::required_for(serial))->family;
  const auto has_no_package = [](const FirmwareError& error) { return error.kind == FirmwareError::Kind::no_package; };
  auto check = with_device_retries([&] { return device_firmware_status(family, serial); }, has_no_package);
  if (check) return *std::move(check);
  // This text is already a full sentence about the package, so it goes out without the "Cannot
  // read" prefix and the serial.
  if (has_no_package(check.error())) return std::unexpected(check.error().text);
  return fail("Cannot read {}: {}.", serial, check.error().text);
}

FirmwareResult<void> update_device_firmware(DeviceFamily family, const std::string& serial, const FirmwareJob& job) {
  LoadedManifest manifest = TRY(load_manifest(family));
  // Looked up before the images are read, so a family without a driver fails without loading its
  // whole bundle.
  const FamilyFirmware firmware = TRY(firmware_of(family));
  // An image that changes or goes from now on cannot leave a device half written.
  TRY(read_images(manifest));
  return firmware.update(serial, manifest, job);
}

}  // namespace korvane
