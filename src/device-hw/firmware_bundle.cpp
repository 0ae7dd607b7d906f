#include "device-hw/firmware_bundle.h"

#include "core/files.h"
#include "core/json/mapping.h"
#include "core/platform/process.h"

namespace korvane {
namespace {

struct ManifestImage {
  ImageKind kind = ImageKind::fpga;
  std::string file;
  std::string device_file;
  std::string label;
  std::optional<std::uint8_t> version;
};
KORVANE_RECORD(ManifestImage, kind, file, defaulted(device_file), label, defaulted(version));

struct FirmwareManifest {
  std::string release;
  std::vector<ManifestImage> images;
};
KORVANE_RECORD(FirmwareManifest, release, images);

Result<std::string> read_bundle_file(const Path& path) {
  Result<std::string> content = read_file(path);
  if (!content) return fail("cannot read {}: {}", path.native(), content.error());
  return content;
}

bool stays_in_folder(const Path& file) { return file.is_relative() && std::ranges::count(file, Path("..")) == 0; }

Result<FirmwareManifest> parse_manifest(std::string_view text, DeviceFamily family) {
  FirmwareManifest manifest = TRY(json::read<FirmwareManifest>(text));
  if (manifest.images.empty()) return fail("it lists no image");
  for (const ManifestImage& image : manifest.images) {
    if (!stays_in_folder(image.file)) return fail("{} lies outside the manifest's folder", image.file);
    if (family == DeviceFamily::tk800 && image.device_file.empty()) return fail("{} has no device_file", image.file);
  }
  return manifest;
}

}  // namespace

FirmwareResult<void> FirmwareJob::check_cancel() const {
  if (cancelled()) return std::unexpected(FirmwareError("firmware update cancelled", FirmwareError::Kind::cancelled));
  return {};
}

Result<Path> firmware_dir() {
  if (const auto folder = env_string("KORVANE_FIRMWARE_DIR")) return *folder;
  if (const auto folder = program_dir()) return *folder / "firmware";
  return fail("no firmware directory: set KORVANE_FIRMWARE_DIR, or reinstall the application");
}

FirmwareResult<LoadedManifest> load_manifest(DeviceFamily family) {
  const Path folder = TRY(firmware_dir()) / family_id(family);
  const Path path = folder / "manifest.json";
  if (std::error_code unreadable; !fs::exists(path, unreadable)) {
    return std::unexpected(FirmwareError("no firmware package in " + folder.native(), FirmwareError::Kind::no_package));
  }
  const auto bad_manifest = [&](std::string_view why) { return fail("firmware manifest {}: {}", path.native(), why); };
  const Result<FirmwareManifest> manifest = parse_manifest(TRY(read_bundle_file(path)), family);
  if (!manifest) return bad_manifest(manifest.error());

  LoadedManifest loaded{.release = manifest->release};
  for (const ManifestImage& image : manifest->images) {
    const std::string data = TRY(read_bundle_file(folder / image.file));
    if (data.empty()) return bad_manifest(image.file + " is empty");
    loaded.images.push_back({image.kind, image.label, image.device_file, image.version, {data.begin(), data.end()}});
  }
  return loaded;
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
