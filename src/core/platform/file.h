#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/path.h"
#include "core/result.h"

namespace korvane {

/// Who owns a file, and what each may do with it.
struct FileAccess {
  std::uint32_t mode = 0;  ///< The permission bits, with the set-user-ID, set-group-ID and sticky bits.
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  bool operator==(const FileAccess&) const = default;
};

/// An extended attribute of a file. Its access list is one, "system.posix_acl_access", in the kernel's own form.
struct FileAttribute {
  std::string name;
  std::string value;

  bool operator==(const FileAttribute&) const = default;
};

/// The access of a regular file, with those of its extended attributes that this process may read.
struct EntryAccess {
  FileAccess access;
  std::vector<FileAttribute> attributes;

  bool operator==(const EntryAccess&) const = default;
};

class File;
struct Destination;

/// Of the regular file that `name` of `folder` is, not followed; none for anything else.
std::optional<EntryAccess> access_at(const File& folder, const std::string& name);

/// An open file, unbuffered and not inherited by child processes. Failures are the operating system's texts.
class File {
 public:
  enum class Mode { read, write, append };

  /// `write` empties the file; it and `append` create a missing one. A path that holds NUL is refused, and so is a
  /// pipe, which could keep its reader or writer waiting for ever. Each mode follows the path name by name, as
  /// `writable_destination` does, however long it is, and refuses the links that it refuses. `write` and `append` also
  /// refuse another account's file in a shared folder, as it does, and open only what the walk found; a device is
  /// written, as it is read.
  static Result<File> open(const Path& path, Mode mode);
  /// Creates a file for writing that nothing else shares. Whatever had the name is removed first: a link, not what it
  /// leads to.
  static Result<File> create_afresh(const Path& path);
  /// A file in `folder` to write and read back, which has no name: the system removes it once it is closed, also when
  /// the process ends however it ends.
  static Result<File> create_unnamed(const Path& folder);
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
  /// The same file, opened again to read only, without waiting for another's lease on it.
  Result<File> reopen_to_read() const;
  /// Gives the file that mode, owner and group, and those extended attributes, or what of them this process and the
  /// file system allow. A group that cannot be given gets the rights of any other account, and an owner or a group that
  /// cannot be given lose the bit that would run the file as them. Where an access list cannot be set, the group gets
  /// the rights of the list's entry for it, not those of its mask, which stand for all the entries. Set-user-ID and
  /// set-group-ID bits last only once nothing more is written: an account's write clears them.
  void take_access(const FileAccess& access, std::span<const FileAttribute> attributes = {});

  int descriptor() const { return descriptor_; }

 private:
  friend struct Destination;
  friend struct Walk;
  friend class Lease;
  friend std::optional<EntryAccess> access_at(const File& folder, const std::string& name);
  explicit File(int descriptor) : descriptor_(descriptor) {}

  int descriptor_;
};

/// Where writing to a path ends up once all its links are followed: a name, which is no link, in a folder held open, so
/// that what is done there stays there whatever is renamed meanwhile.
struct Destination {
  File folder;
  std::string name;
  Path path;                       ///< The folder's path from the root, and the name.
  std::optional<FileAccess> file;  ///< Of the regular file that has the name; none when nothing has it.

  /// Whether both name the same entry of the same folder.
  bool is_at(const Destination& other) const;
  /// The extended attributes of the regular file that has the name, those that this process may read.
  std::vector<FileAttribute> attributes() const;

  /// Creates a file for writing at `draft` of the folder that nothing else shares; none where something has that name,
  /// which is left as it is. `private_mode` keeps it to this account, without the access list that the folder's
  /// default would give it; otherwise the umask and that default decide.
  Result<std::optional<File>> create_new(const std::string& draft, bool private_mode) const;
  /// Renames the entry `draft` to `name`. `replace` allows it to take the place of what has that name.
  Result<void> rename_into_place(const std::string& draft, bool replace) const;
  /// Puts the folder's entries on the disk, where the file system can. A failure is logged: what was renamed in it is
  /// in place, and the old file gone, so it fails no save.
  void sync_folder() const;
};

/// Where writing to `path` ends up, refused unless it is a regular file or names nothing, with a sentence that says
/// what it is. Links are followed by the kernel's rule for shared folders, whatever the system's setting: a link in a
/// sticky folder that everyone may write, unless it is of this process's account or of the folder's owner, is refused,
/// and so is a file there that is of neither. A link of the process file system, such as /proc/self or /dev/stdout,
/// is refused too: the kernel makes up where it leads.
Result<Destination> writable_destination(const Path& path);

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
