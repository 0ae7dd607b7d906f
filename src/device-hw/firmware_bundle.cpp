/*
 * Turns a family's manifest on disk into a list of images, and later reads their bytes. Loading
 * parses the manifest, then opens and sizes each image without keeping its content; reading opens
 * the file again by folder and name, and so repeats the checks for place, size and emptiness.
 * Errors name the manifest when its content is at fault, and the file when that cannot be read.
 */
#include "device-hw/firmware_bundle.h"

#include <map>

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

/// Larger than any device's memory for its firmware.
constexpr std::uint64_t LARGEST_IMAGE = std::uint64_t{256} << 20;

Result<std::string> read_bundle_file(const Path& path) {
  Result<std::string> content = read_file(path);
  if (!content) return fail("cannot read {}: {}", path.native(), content.error());
  return content;
}

// Judges the spelling alone: any ".." part is refused, even in "../rv60/a.bin", which would lead
// back into the folder. Links cannot be seen here and are left to `File::open_beneath`.
bool stays_in_folder(const Path& file) { return file.is_relative() && std::ranges::count(file, Path("..")) == 0; }

// Its errors carry no path; `load_manifest` puts the manifest's in front.
Result<FirmwareManifest> parse_manifest(std::string_view text) {
  FirmwareManifest manifest = TRY(json::read<FirmwareManifest>(text));
  if (manifest.images.empty()) return fail("it lists no image");
  for (const ManifestImage& image : manifest.images) {
    if (!stays_in_folder(image.file)) return fail("{} lies outside the manifest's folder", image.file);
  }
  return manifest;
}

/// An image file, opened within its folder. None when it leads outside.
Result<std::optional<File>> open_image(const Path& folder, const Path& file) {
  return File::open_beneath(TRY(File::open_folder(folder)), file);
}

/// The size of an image file that has begun to be read, which shows that it can be.
Result<std::uint64_t> readable_size(File& file) {
  std::array<std::uint8_t, 1> first;
  // Opening is not proof enough: a directory can be opened, and fails only when it is read.
  TRY(file.read(first));
  return file.size();
}

}  // namespace

// `cancelled` must be set, since calling an empty `std::function` throws.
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
  // The overload with an error code keeps a failed lookup from throwing.
  if (std::error_code unreadable; !fs::exists(path, unreadable)) {
    return std::unexpected(FirmwareError("no firmware package in " + folder.native(), FirmwareError::Kind::no_package));
  }
  const auto bad_manifest = [&](std::string_view why) { return fail("firmware manifest {}: {}", path.native(), why); };
  const Result<FirmwareManifest> manifest = parse_manifest(TRY(read_bundle_file(path)));
  if (!manifest) return bad_manifest(manifest.error());
  // Opened once, so that every image below is looked up beneath the same open folder.
  const Result<File> folder_file = File::open_folder(folder);
  if (!folder_file) return fail("cannot read {}: {}", folder.native(), folder_file.error());

  const auto shared_folder = std::make_shared<const Path>(folder);
  LoadedManifest loaded{.release = manifest->release};
  loaded.images.reserve(manifest->images.size());
  for (const ManifestImage& image : manifest->images) {
    const Path image_path = folder / image.file;
    const auto unreadable = [&](std::string_view why) { return fail("cannot read {}: {}", image_path.native(), why); };
    Result<std::optional<File>> file = File::open_beneath(*folder_file, image.file);
    if (!file) return unreadable(file.error());
    // An empty optional is no I/O error but a path that leads outside, for instance through a
    // link, so the manifest is blamed.
    if (!*file) return bad_manifest(image.file + " lies outside the manifest's folder");
    const Result<std::uint64_t> size = readable_size(**file);
    if (!size) return unreadable(size.error());
    if (*size == 0) return bad_manifest(image.file + " is empty");
    // The limit is 256 * 2^20 = 268435456 bytes; a file of exactly that size still passes.
    if (*size > LARGEST_IMAGE) return unreadable(fmt::format("the file is larger than {} bytes", LARGEST_IMAGE));
    loaded.images.push_back(
        {image.kind, image.label, image.device_file, image.version, shared_folder, image.file, *size});
  }
  return loaded;
}

// On failure `take` may already have received some blocks, so the caller must drop what it has
// gathered.
Result<void> read_image_blocks(const BundleImage& image, const std::function<void(ByteView)>& take) {
  const Path path = *image.folder / image.file;
  const auto unreadable = [&](std::string_view why) { return fail("cannot read {}: {}", path.native(), why); };
  Result<std::optional<File>> file = open_image(*image.folder, image.file);
  if (!file) return unreadable(file.error());
  // The image passed this check when the manifest was loaded, but a link can have been changed
  // since.
  if (!*file) return unreadable("it now lies outside the manifest's folder");
  std::vector<std::uint8_t> block(std::size_t{1} << 20);
  std::uint64_t total = 0;
  while (true) {
    const Result<std::size_t> count = (*file)->read(block);
    if (!count) return unreadable(count.error());
    if (*count == 0) break;
    total += *count;
    // Counted while reading, since the file may have grown after its size was taken. The check
    // comes before `take`, so no more than the limit is ever handed over.
    if (total > LARGEST_IMAGE) return unreadable(fmt::format("the file is larger than {} bytes", LARGEST_IMAGE));
    // The last block is usually shorter than the buffer. The buffer is reused, so the view holds
    // good only during the call.
    take(ByteView(block).first(*count));
  }
  if (total == 0) return unreadable("the file is empty");
  return {};
}

Result<Bytes> read_image(const BundleImage& image) {
  Bytes bytes;
  // Merely saves reallocations: `size` dates from the loading of the manifest, and the bytes read
  // now decide the length.
  bytes.reserve(image.size);
  TRY(read_image_blocks(image, [&](ByteView block) { append(bytes, block); }));
  return bytes;
}

FirmwareResult<void> read_images(LoadedManifest& manifest) {
  std::map<Path, std::shared_ptr<const Bytes>> read;
  for (BundleImage& image : manifest.images) {
    // Keyed by the path as the manifest gives it. The first lookup inserts a null pointer, which
    // marks the file as still to be read; a later image with the same path finds the pointer set
    // and shares the bytes.
    std::shared_ptr<const Bytes>& bytes = read[image.file];
    if (!bytes) bytes = std::make_shared<const Bytes>(TRY(read_image(image)));
    image.bytes = bytes;
  }
  return {};
}

FirmwareImageRow firmware_image_row(const BundleImage& image, bool up_to_date) {
  return {std::string(json::word_of(image.kind)), image.label, up_to_date};
}

FirmwareCheck check_by_version(const LoadedManifest& manifest, std::uint8_t version) {
  FirmwareCheck check{.release = manifest.release};
  for (const BundleImage& image : manifest.images) {
    // An image without a version counts as up to date, because an empty optional compares less
    // than any number. With version 3 in the manifest, a device that reports 2 gets false here,
    // and one that reports 3 gets true.
    check.rows.push_back(firmware_image_row(image, !is_newer(image, version)));
  }
  return check;
}

}  // namespace korvane
