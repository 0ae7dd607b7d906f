// The firmware that the server carries: a folder per family, with a manifest and the images that it lists.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/path.h"
#include "core/result.h"
#include "device/family.h"
#include "protocol/devices.h"

namespace korvane {

struct FirmwareError {
  enum class Kind { failed, no_package, cancelled };

  /// Any sentence is one, so `TRY` and `fail` work as they do elsewhere.
  FirmwareError(std::string text, Kind kind = Kind::failed) : text(std::move(text)), kind(kind) {}

  std::string text;
  Kind kind;
};

template <typename T>
using FirmwareResult = Result<T, FirmwareError>;

enum class ImageKind { fpga, mcu, recovery };
KORVANE_ENUM(ImageKind, "fpga", "mcu", "recovery");

struct BundleImage {
  ImageKind kind;
  std::string label;
  std::string device_file;  ///< Its name in a TK800's file store; empty when the manifest gives none.
  std::optional<std::uint8_t> version;
  std::shared_ptr<const Path> folder;  ///< The manifest's, which all its images share.
  Path file;                           ///< Within `folder`, links and all.
  std::uint64_t size;                  ///< Never 0.
  /// Its bytes, once `read_images` has read them for an update; images of one file share them.
  std::shared_ptr<const Bytes> bytes;
};

struct LoadedManifest {
  std::string release;
  std::vector<BundleImage> images;  ///< At least one, in the order in which they are installed.
};

struct FirmwareCheck {
  std::string release;
  std::vector<FirmwareImageRow> rows;  ///< One per image.
};

struct FirmwareProgress {
  std::string step;
  std::uint64_t done;
  std::uint64_t total;
};

/// One update. Its functions are called on the thread that runs it.
struct FirmwareJob {
  bool force = false;  ///< Also write what is up to date.
  std::function<void(const FirmwareProgress&)> report;
  std::function<bool()> cancelled;

  /// Fails, as "firmware update cancelled", once the job is.
  FirmwareResult<void> check_cancel() const;
};

/// `KORVANE_FIRMWARE_DIR`, else "firmware" beside the program.
Result<Path> firmware_dir();

/// Reads the family's manifest anew at every call, and makes sure that each image can be read and is not empty. The
/// images' bytes are left on the disk.
FirmwareResult<LoadedManifest> load_manifest(DeviceFamily family);

/// Hands the image's bytes to `take` block by block, as they are read.
Result<void> read_image_blocks(const BundleImage& image, const std::function<void(ByteView)>& take);
/// The image's bytes as the disk holds them now.
Result<Bytes> read_image(const BundleImage& image);
/// Reads the bytes of every image that the manifest lists, each file once however often it is listed, so that an
/// update holds all that it may write before it contacts the device.
FirmwareResult<void> read_images(LoadedManifest& manifest);

/// Whether a device that reports `version` lacks the image.
inline bool is_newer(const BundleImage& image, std::uint8_t version) { return image.version > version; }

FirmwareImageRow firmware_image_row(const BundleImage& image, bool up_to_date);

/// The check of a device that tells its firmware by a version number.
FirmwareCheck check_by_version(const LoadedManifest& manifest, std::uint8_t version);

}  // namespace korvane
