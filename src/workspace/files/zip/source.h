// What libzip reads from and writes to. It opens no file of its own, so that drafts, syncing and the texts of failures
// are the same as for every other file.
#pragma once

#include <memory>
#include <optional>

#include <zip.h>

#include "core/platform/file.h"
#include "workspace/files/io_progress.h"

namespace korvane {

/// Answers libzip's commands. It must outlive the archive that it is handed to.
class ZipSource {
 public:
  ZipSource() = default;
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;
  virtual ~ZipSource() = default;

  /// A new handle, for libzip to take over.
  zip_source_t* handle();

  /// Why a command last failed; libzip itself passes on only a code.
  const std::optional<IoFailure>& failure() const { return failure_; }

 protected:
  /// `data` is what the command reads or fills. A command that has no answer gives 0.
  virtual IoResult<zip_int64_t> answer(zip_source_cmd_t command, std::span<std::uint8_t> data) = 0;

 private:
  static zip_int64_t call(void* self, void* data, zip_uint64_t size, zip_source_cmd_t command);

  std::optional<IoFailure> failure_;
};

using ZipHandle = std::unique_ptr<zip_t, decltype(&zip_discard)>;

/// An open file as the place of an archive.
class ZipFileSource : public ZipSource {
 public:
  explicit ZipFileSource(File& file) : file_(file) {}

  /// Reads the archive's directory, or with `ZIP_TRUNCATE` begins a new archive.
  Result<ZipHandle> open(int flags);

 private:
  IoResult<zip_int64_t> answer(zip_source_cmd_t command, std::span<std::uint8_t> data) override;
  Result<void> seek(std::span<std::uint8_t> arguments);
  Result<void> move_to(std::uint64_t position);

  File& file_;
  std::uint64_t position_ = 0;
};

}  // namespace korvane
