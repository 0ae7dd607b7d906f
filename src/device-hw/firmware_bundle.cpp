#include "device-hw/firmware_bundle.h"

#include "core/files.h"
#include "core/platform/process.h"

namespace korvane {

FirmwareResult<void> FirmwareJob::check_cancel() const {
  if (cancelled()) return std::unexpected(FirmwareError("firmware update cancelled", FirmwareError::Kind::cancelled));
  return {};
}

Result<Path> firmware_dir() {
  if (const auto folder = env_string("KORVANE_FIRMWARE_DIR")) return *folder;
  if (const auto folder = program_dir()) return *folder / "firmware";
  return fail("no firmware directory: set KORVANE_FIRMWARE_DIR, or reinstall the application");
}

FirmwareImageRow firmware_image_row(const BundleImage& image, bool up_to_date) {
  return {std::string(json::word_of(image.kind)), image.label, up_to_date};
}

FirmwareCheck check_by_version(const LoadedManifest& manifest, std::uint8_t version) {
  FirmwareCheck check{.release = manifest.release};
  for (const BundleImage& image : manifest.images) {
    check.rows.push_back(firmware_image_row(image, !is_newer(image, version)));
  }
  return check;
}

}  // namespace korvane
