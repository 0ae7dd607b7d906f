/*
 * Compares a manifest's images with what the device holds, and writes those it lacks. An image is
 * recognised by the checksum of its hash file, which `Installer` removes before it touches the
 * image and writes again after the image has been verified; with the hash file gone, an install
 * cut short leaves the image showing as missing. `update_tk800_firmware` picks the images,
 * installs them over one link and restarts the device, or calls `abandon` when an install fails.
 */
#include "device-hw/tk800/firmware.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "device-hw/tk800/file_store.h"

namespace korvane::tk800 {
namespace {

using Digest = std::array<std::uint8_t, SHA256_DIGEST_LENGTH>;

Digest digest_of(ByteView bytes) {
  Digest digest;
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

/// Of the bytes that an update has read, else read from the disk a block at a time, so that a status needs to hold no
/// image whole.
Result<Digest> digest_of(const BundleImage& image) {
  if (image.bytes) return digest_of(*image.bytes);
  // Frees the context on the early returns below as well.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return fail("no SHA-256 digest");
  // SHA-256 does not depend on how its input is cut, so this gives the same digest as the call on
  // the whole image.
  TRY(read_image_blocks(image, [&](ByteView block) { EVP_DigestUpdate(context.get(), block.data(), block.size()); }));
  Digest digest;
  EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
  return digest;
}

std::string hash_file_of(const BundleImage& image) { return image.device_file + ".hash"; }

/// Such an image is never left half-written, and takes effect only by a restart that asks for it.
bool is_for_controller(const BundleImage& image) { return image.kind != ImageKind::fpga; }

/// An image that has no name on the device cannot be there.
Result<bool> has_image(Tk800Link& link, const BundleImage& image) {
  if (image.device_file.empty()) return false;
  const Digest digest = TRY(digest_of(image));
  // The hash file holds the digest's raw bytes, so its checksum must equal that of the digest
  // computed here. A missing hash file gives none, which equals no checksum, and the image counts
  // as lacking.
  return TRY(tk800_file_crc(link, hash_file_of(image))) == checksum_of(digest);
}

/// Puts images in the controller's file store, and reports how far it has got.
class Installer {
 public:
  Installer(Tk800Link& link, const FirmwareJob& job, std::uint64_t total) : link_(link), job_(job), total_(total) {}

  FirmwareResult<void> install(const BundleImage& image) {
    // The image must have been loaded: `bytes` is dereferenced without a test.
    const Bytes& data = *image.bytes;
    const std::string hash_file = hash_file_of(image);
    const auto report_written = [&](std::size_t count) { report("Writing " + image.label, count); };
    report_written(0);
    // The hash file goes first, because while it exists the device appears to hold the whole
    // image.
    TRY(remove_if_present(link_, hash_file));
    TRY(remove_if_present(link_, image.device_file));
    // Noted before the first block is written, so that `abandon` also covers an image whose
    // install fails half-way.
    if (is_for_controller(image)) awaiting_restart_.push_back(hash_file);

    TRY(write(image, image.device_file, data, report_written));
    report("Verifying " + image.label, data.size());
    TRY(tk800_verify_file(link_, image.device_file, data));

    const Digest digest = digest_of(data);
    TRY(write(image, hash_file, digest, [](std::size_t) {}));
    TRY(tk800_verify_file(link_, hash_file, digest));
    // The same sum that `update_tk800_firmware` adds to the total: an image of 1,000 bytes counts
    // 1,032 with its digest, so the last image brings `done_` up to `total_`.
    done_ += image.size + digest.size();
    return {};
  }

  /// For when no restart will follow: has the controller's images show as missing, so that the next update writes
  /// them again and restarts as they need.
  void abandon() {
    // On a dead link each removal would wait for its own timeout, so one short ping decides.
    // Failed removals are ignored, as the caller returns the error of the install.
    if (awaiting_restart_.empty() || !link_.ping(500ms)) return;
    for (const std::string& hash_file : awaiting_restart_) std::ignore = remove_if_present(link_, hash_file);
  }

  bool wrote_controller_image() const { return !awaiting_restart_.empty(); }

 private:
  void report(std::string step, std::size_t written) const { job_.report({std::move(step), done_ + written, total_}); }

  FirmwareResult<void> write(const BundleImage& image, std::string_view name, ByteView content, auto on_written) {
    TRY(tk800_create_file(link_, name));
    for (std::size_t written = 0; written < content.size();) {
      // Cancelling between blocks leaves an FPGA image incomplete. Its hash file was removed
      // beforehand, so the next check can tell.
      if (!is_for_controller(image)) TRY(job_.check_cancel());
      // 600 bytes go out as blocks of 250, 250 and 100. Empty content sends no block, and the file
      // is just created and closed.
      const ByteView block = content.subspan(written, std::min(FILE_BLOCK_SIZE, content.size() - written));
      TRY(tk800_write_block(link_, block));
      written += block.size();
      on_written(written);
    }
    TRY(tk800_close_file(link_, name));
    return {};
  }

  Tk800Link& link_;
  const FirmwareJob& job_;
  const std::uint64_t total_;
  std::uint64_t done_ = 0;
  // Hash files of controller images, including one whose install has failed. Removing these is
  // enough to have the images written again.
  std::vector<std::string> awaiting_restart_;
};

FirmwareResult<void> restart_device(std::shared_ptr<Tk800Link> link, const std::string& serial, bool load_images) {
  // The link is moved in so that `restart_and_reconnect` can drop the last share before the device
  // is opened again.
  const auto reopened = restart_and_reconnect(std::move(link), load_images, [&] { return Tk800Link::open(serial); });
  if (!reopened) {
    return fail("the device did not come back after the update ({}). Unplug it and plug it in again.",
                reopened.error());
  }
  // The link may be back before the cores run, hence this second wait.
  if (TRY((*reopened)->wait_groups_ready(60s)).cores_started()) return {};
  return fail("the device restarted but its cores did not start. Unplug it and plug it in again.");
}

}  // namespace

FirmwareResult<FirmwareCheck> check_tk800_images(const std::string& serial, const LoadedManifest& manifest) {
  const auto link = TRY(open_tk800_link_retrying(serial));
  FirmwareCheck check{.release = manifest.release};
  for (const BundleImage& image : manifest.images) {
    check.rows.push_back(firmware_image_row(image, TRY(has_image(*link, image))));
  }
  return check;
}

FirmwareResult<void> update_tk800_firmware(const std::string& serial, const LoadedManifest& manifest,
                                           const FirmwareJob& job) {
  auto link = TRY(open_tk800_link_retrying(serial));
  std::vector<const BundleImage*> wanted;
  std::uint64_t total = 0;
  for (const BundleImage& image : manifest.images) {
    if (TRY(has_image(*link, image)) && !job.force) continue;
    // `has_image` is false for an image without a name, so the update ends here before anything
    // has been written.
    if (image.device_file.empty()) {
      return fail(
          "{} cannot be written: the manifest gives it no device_file, the name that the device keeps it under.",
          image.label);
    }
    wanted.push_back(&image);
    total += image.size + sizeof(Digest);
  }
  if (wanted.empty()) return {};

  Installer installer(*link, job, total);
  for (const BundleImage* image : wanted) {
    if (auto installed = installer.install(*image); !installed) {
      // FPGA images finished earlier keep their hash files, and the next update skips them unless
      // it is forced.
      installer.abandon();
      return installed;
    }
  }
  job.report({"Restarting the device", total, total});
  // The installer refers to the link that is moved away here, but `wrote_controller_image` looks
  // only at its own list.
  return restart_device(std::move(link), serial, installer.wrote_controller_image());
}

}  // namespace korvane::tk800
