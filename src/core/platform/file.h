#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/path.h"
#include "core/result.h"

namespace korvane {

/// An open file, unbuffered and not inherited by child processes. Failures are the operating system's texts.
class File {
 public:
  enum class Mode { read, write, append };

  /// `write` empties the file; it and `append` create a missing one. A path that holds NUL is refused, and so is a
  /// pipe, which could keep its reader or writer waiting for ever.
  static Result<File> open(const Path& path, Mode mode);
  /// Creates a file for writing that nothing else shares. Whatever had the name is removed first: a link, not what it
  /// leads to.
  static Result<File> create_afresh(const Path& path);
  /// A folder, to open files beneath.
  static Result<File> open_folder(const Path& path);
  /// Opens a file in `folder` to read it, as `open` does. `path` is followed, links and all, only within the folder:
  /// none when it leads outside, as an absolute path does.
  static Result<std::optional<File>> open_beneath(const File& folder, const Path& path);

  File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  File& operator=(File&& other) noexcept;
  ~File();

  /// Reads up to `into.size()` bytes and returns how many: 0 at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> into);
  /// Writes all of `bytes`.
  Result<void> write(ByteView bytes);
  /// Moves to this offset from the start, where the next read or write begins.
  Result<void> seek(std::uint64_t offset);
  Result<std::uint64_t> size() const;
  /// Cuts the file, or makes it longer with zeros, to this many bytes.
  Result<void> resize(std::uint64_t size);
  /// Returns once everything written is on the disk.
  Result<void> sync();

  int descriptor() const { return descriptor_; }

 private:
  explicit File(int descriptor) : descriptor_(descriptor) {}

  int descriptor_;
};

/// Where writing to `path` ends up: `path` itself, or the name that its links lead to, which need not exist yet.
Path link_destination(const Path& path);

/// `link_destination`, refused unless it is a regular file or names nothing, with a sentence that says what it is.
Result<Path> writable_destination(const Path& path);

/// Tells one version of a file from another without reading it. A file that was replaced, even by one of the same size
/// within the same tick of the clock, has a new inode.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  ///< Of the inode, which any write or rename changes.

  bool operator==(const FileStamp&) const = default;
};

/// That of the regular file that `path` names or links to; none for anything else.
std::optional<FileStamp> file_stamp(const Path& path);

}  // namespace korvane
