#include "core/platform/file.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/log.h"
#include "core/platform/process.h"

namespace korvane {
namespace {

/// As many links in a row as the kernel follows.
constexpr int MAX_LINKS = 40;
/// How often a path is walked again when something else has taken its last name meanwhile, before it is given up.
constexpr int MAX_WALKS = 3;

/// The path of the file that a descriptor stands for, links resolved; empty when the system cannot tell it.
std::string opened_path(const File& file) {
  std::array<char, PATH_MAX> path;
  const std::string link = "/proc/self/fd/" + std::to_string(file.descriptor());
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  return length > 0 && std::cmp_less(length, path.size()) ? std::string(path.data(), length) : std::string();
}

/// Why a file of this type is not one to read or replace, if it is not.
std::optional<std::string> refusal_of(mode_t type) {
  if (S_ISREG(type)) return std::nullopt;
  if (S_ISFIFO(type)) return "the path names a pipe";
  if (S_ISCHR(type) || S_ISBLK(type)) return "the path names a device";
  if (S_ISDIR(type)) return "the path names a folder";
  if (S_ISSOCK(type)) return "the path names a socket";
  if (S_ISLNK(type)) return std::generic_category().message(ELOOP);
  return "the path names something other than a file";
}

/// Whether another account may have put this link or file in that folder to lead this process astray, as the kernel's
/// rule for shared folders has it: in a sticky one that everyone may write, where anyone can put one, only one of this
/// process's account or of the folder's owner is this process's to follow or to replace.
bool is_planted(const struct stat& entry, const struct stat& folder) {
  constexpr mode_t SHARED = S_ISVTX | S_IWOTH;
  return entry.st_uid != geteuid() && (folder.st_mode & SHARED) == SHARED && entry.st_uid != folder.st_uid;
}

/// Whether the link lies in the process file system, whose links the kernel makes up as it follows them: to an open
/// file, deleted or not, or to the root or the working folder of a process, which may see another tree of mounts. Read
/// as text, they lead elsewhere.
bool is_process_link(const File& link) {
  struct statfs system;
  return fstatfs(link.descriptor(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

/// The access list among a file's attributes, as the kernel keeps it: a header of version 2, then entries of a tag, the
/// rights and an id, little-endian.
constexpr const char* ACCESS_LIST = "system.posix_acl_access";
constexpr std::uint32_t LIST_VERSION = 2;
constexpr std::size_t LIST_HEADER_BYTES = 4;
constexpr std::size_t LIST_ENTRY_BYTES = 8;
constexpr std::uint16_t OWNING_GROUP_ENTRY = 0x04;
constexpr std::uint16_t OTHERS_ENTRY = 0x20;

std::uint32_t little_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t index = bytes.size(); index-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[index]);
  return value;
}

/// The offset of the rights of the list's entry with that tag; none in what is no list.
std::optional<std::size_t> rights_at(std::string_view list, std::uint16_t tag) {
  if (list.size() < LIST_HEADER_BYTES || (list.size() - LIST_HEADER_BYTES) % LIST_ENTRY_BYTES != 0 ||
      little_endian(list.substr(0, 4)) != LIST_VERSION) {
    return std::nullopt;
  }
  for (std::size_t entry = LIST_HEADER_BYTES; entry < list.size(); entry += LIST_ENTRY_BYTES) {
    if (little_endian(list.substr(entry, 2)) == tag) return entry + 2;
  }
  return std::nullopt;
}

/// Puts the names of a path, without its leading slash, ahead of `parts`. A slash at its end leaves an empty name last,
/// so that the name before it must be a folder.
void put_first(std::deque<std::string>& parts, std::string_view path) {
  std::vector<std::string> names;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    names.emplace_back(path.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  parts.insert(parts.begin(), names.begin(), names.end());
}

}  // namespace

/// Where a path leads once its links are followed by the kernel's rule for shared folders, whatever the system's
/// setting, each name opened in the folder that holds it: however long the path, and however its folders are renamed
/// meanwhile. A link of the process file system is refused.
struct Walk {
  File folder;  ///< That holds the last name.
  std::string name;
  Path path;                          ///< The folder's path from the root, and the name.
  std::optional<struct stat> status;  ///< Of what has the name, which is no link; none when nothing has it.

  static Result<Walk> of(const Path& path);
  /// Where writing to the path ends up, refused as `writable_destination` says.
  static Result<Walk> to_write(const Path& path);

  /// Refuses a regular file of another account in a shared folder, as the kernel's rule for such folders would refuse
  /// to open it for writing where it creates what is missing.
  Result<void> refuse_planted_file() const;
};

Result<File> File::open(const Path& path, Mode mode) {
  if (path.native().contains('\0')) return fail("the path holds a NUL character");
  constexpr int FLAGS = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  File file(-1);
  if (mode == Mode::read) {
    // Walked as a save walks it, so that what is saved can be read, and what a save refuses to follow is not.
    const Walk walk = TRY(Walk::of(path));
    if (!walk.status) return std::unexpected(std::generic_category().message(ENOENT));
    if (S_ISFIFO(walk.status->st_mode)) return std::unexpected(*refusal_of(walk.status->st_mode));
    file.descriptor_ = openat(walk.folder.descriptor_, walk.name.c_str(), O_RDONLY | O_NOFOLLOW | FLAGS);
  } else {
    // Walked as a save walks it, with the same refusals of links and of another account's file, and opened only as
    // what the walk found at the name: should something else have taken the name meanwhile, the path is walked again.
    // A device is written as it is read.
    const int flags = O_WRONLY | O_NOFOLLOW | FLAGS | (mode == Mode::append ? O_APPEND : 0);
    for (int walks = 1; file.descriptor_ < 0; ++walks) {
      const Walk walk = TRY(Walk::of(path));
      if (walk.status && S_ISFIFO(walk.status->st_mode)) return std::unexpected(*refusal_of(walk.status->st_mode));
      TRY(walk.refuse_planted_file());
      const int create = walk.status ? 0 : O_CREAT | O_EXCL;
      File opened(openat(walk.folder.descriptor_, walk.name.c_str(), flags | create, 0666));
      struct stat status;
      if (opened.descriptor_ >= 0 && fstat(opened.descriptor_, &status) != 0) return std::unexpected(last_os_error());
      if (opened.descriptor_ >= 0 &&
          (!walk.status || (status.st_dev == walk.status->st_dev && status.st_ino == walk.status->st_ino))) {
        file = std::move(opened);
      } else if (opened.descriptor_ >= 0 || (errno == ENOENT || errno == EEXIST || errno == ELOOP)) {
        if (walks == MAX_WALKS) return fail("the path kept leading elsewhere while the file was opened");
      } else {
        return std::unexpected(last_os_error());
      }
    }
    // Emptied only once it is known to be what was found; a device has nothing to cut, as with `O_TRUNC`.
    struct stat status;
    if (mode == Mode::write && (fstat(file.descriptor_, &status) != 0 ||
                                (S_ISREG(status.st_mode) && TEMP_FAILURE_RETRY(ftruncate(file.descriptor_, 0)) != 0))) {
      return std::unexpected(last_os_error());
    }
  }
  struct stat status;
  if (file.descriptor_ < 0 || fstat(file.descriptor_, &status) != 0) return std::unexpected(last_os_error());
  if (S_ISFIFO(status.st_mode)) return std::unexpected(*refusal_of(status.st_mode));
  return file;
}

Result<File> File::create_afresh(const Path& path) {
  if (path.native().contains('\0')) return fail("the path holds a NUL character");
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  File file(::open(path.c_str(), FLAGS, 0666));
  if (file.descriptor_ < 0 && errno == EEXIST && unlink(path.c_str()) == 0) {
    file.descriptor_ = ::open(path.c_str(), FLAGS, 0666);
  }
  if (file.descriptor_ < 0) return std::unexpected(last_os_error());
  return file;
}

Result<File> File::create_unnamed(const Path& folder) {
  if (folder.native().contains('\0')) return fail("the path holds a NUL character");
  File file(::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
  if (file.descriptor_ >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) {
    if (file.descriptor_ < 0) return std::unexpected(last_os_error());
    return file;
  }
  // A file system without unnamed files: a name of its own, taken away at once.
  std::string name = (folder / ".download-XXXXXX").native();
  file.descriptor_ = mkostemp(name.data(), O_CLOEXEC);
  if (file.descriptor_ < 0) return std::unexpected(last_os_error());
  unlink(name.c_str());
  return file;
}

Result<File> File::open_folder(const Path& path) {
  if (path.native().contains('\0')) return fail("the path holds a NUL character");
  File folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.descriptor_ < 0) return std::unexpected(last_os_error());
  return folder;
}

Result<std::optional<File>> File::open_beneath(const File& folder, const Path& path) {
  if (path.native().contains('\0')) return fail("the path holds a NUL character");
  constexpr int FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  open_how how{.flags = FLAGS, .mode = 0, .resolve = RESOLVE_BENEATH};
  File file(static_cast<int>(syscall(SYS_openat2, folder.descriptor_, path.c_str(), &how, sizeof how)));
  if (file.descriptor_ < 0 && errno == ENOSYS) {
    // An older kernel: the file is opened, and then told where it lies.
    if (path.is_absolute()) return std::nullopt;
    file = File(::openat(folder.descriptor_, path.c_str(), FLAGS));
    const std::string within = opened_path(folder);
    if (file.descriptor_ >= 0 && (within.empty() || !opened_path(file).starts_with(within + "/"))) return std::nullopt;
  }
  if (file.descriptor_ < 0 && errno == EXDEV) return std::nullopt;
  struct stat status;
  if (file.descriptor_ < 0 || fstat(file.descriptor_, &status) != 0) return std::unexpected(last_os_error());
  if (S_ISFIFO(status.st_mode)) return fail("the path names a pipe");
  return file;
}

File& File::operator=(File&& other) noexcept {
  std::swap(descriptor_, other.descriptor_);
  return *this;
}

File::~File() {
  if (descriptor_ >= 0) close(descriptor_);
}

Result<std::size_t> File::read(std::span<std::uint8_t> into) {
  const ssize_t count = TEMP_FAILURE_RETRY(::read(descriptor_, into.data(), into.size()));
  if (count < 0) return std::unexpected(last_os_error());
  return count;
}

Result<void> File::write(ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(::write(descriptor_, bytes.data(), bytes.size()));
    if (count < 0) return std::unexpected(last_os_error());
    bytes = bytes.subspan(count);
  }
  return {};
}

Result<void> File::seek(std::uint64_t offset) {
  if (lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(last_os_error());
  return {};
}

Result<std::uint64_t> File::size() const {
  struct stat status;
  if (fstat(descriptor_, &status) != 0) return std::unexpected(last_os_error());
  return status.st_size;
}

Result<void> File::resize(std::uint64_t size) {
  if (TEMP_FAILURE_RETRY(ftruncate(descriptor_, static_cast<off_t>(size))) != 0)
    return std::unexpected(last_os_error());
  return {};
}

Result<void> File::sync() {
  if (fsync(descriptor_) != 0) return std::unexpected(last_os_error());
  return {};
}

Result<File> File::reopen_to_read() const {
  // The process file system opens the file itself, whatever has become of its name.
  const std::string opened = "/proc/self/fd/" + std::to_string(descriptor_);
  const int descriptor = ::open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(last_os_error());
  return File(descriptor);
}

void File::take_access(const FileAccess& access, std::span<const FileAttribute> attributes) {
  // No step gives any account more than the file gives it at the end. Until its owner, group and other attributes are
  // those that it keeps, only the owner has rights, as many as it keeps; the access list and then the mode open it.
  mode_t mode = access.mode & 07777;
  const auto list = std::ranges::find(attributes, ACCESS_LIST, &FileAttribute::name);
  // A list that the draft took from its folder's default would stay, and give what the replaced file did not.
  if (list == attributes.end()) std::ignore = fremovexattr(descriptor_, ACCESS_LIST);
  std::ignore = fchmod(descriptor_, mode & S_IRWXU);
  // An account may give a file only a group that it is in, and only root another owner. Either clears the set-user-ID
  // and set-group-ID bits, which the mode then gives again.
  if (fchown(descriptor_, access.owner, access.group) != 0) std::ignore = fchown(descriptor_, -1, access.group);
  struct stat status;
  if (fstat(descriptor_, &status) != 0) return;
  // Of a file with an access list, the group's bits of the mode are the list's mask. The owning group's own rights are
  // those of its entry, which the mask narrows.
  std::string list_value = list == attributes.end() ? std::string() : list->value;
  const std::optional<std::size_t> group_rights = rights_at(list_value, OWNING_GROUP_ENTRY);
  const std::optional<std::size_t> others_rights = rights_at(list_value, OTHERS_ENTRY);
  if (group_rights) mode &= ~S_IRWXG | ((little_endian(list_value.substr(*group_rights, 2)) & 07) << 3);
  if (status.st_uid != access.owner) mode &= ~S_ISUID;
  if (status.st_gid != access.group) {
    mode = (mode & ~(S_ISGID | S_IRWXG)) | ((mode & S_IRWXO) << 3);
    if (group_rights && others_rights) list_value.replace(*group_rights, 2, list_value.substr(*others_rights, 2));
  }
  // What this process may not set, such as the attributes of the system's security, is left out.
  for (const FileAttribute& attribute : attributes) {
    if (attribute.name == ACCESS_LIST) continue;
    std::ignore = fsetxattr(descriptor_, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0);
  }
  // The list sets the rights of the mode as well: its mask is the group's. Where it cannot be set, the group has those
  // that the list gave it.
  if (list != attributes.end() && fsetxattr(descriptor_, ACCESS_LIST, list_value.data(), list_value.size(), 0) == 0 &&
      fstat(descriptor_, &status) == 0) {
    mode = (mode & ~ACCESSPERMS) | (status.st_mode & ACCESSPERMS);
  }
  std::ignore = fchmod(descriptor_, mode);
}

bool Destination::is_at(const Destination& other) const {
  struct stat mine;
  struct stat theirs;
  return name == other.name && fstat(folder.descriptor_, &mine) == 0 && fstat(other.folder.descriptor_, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::vector<FileAttribute> Destination::attributes() const {
  std::optional<EntryAccess> found = access_at(folder, name);
  return found ? std::move(found->attributes) : std::vector<FileAttribute>();
}

std::optional<EntryAccess> access_at(const File& folder, const std::string& name) {
  const File entry(openat(folder.descriptor(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (entry.descriptor() < 0 || fstat(entry.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  EntryAccess found{.access = {.mode = status.st_mode & 07777, .owner = status.st_uid, .group = status.st_gid},
                    .attributes = {}};
  std::vector<FileAttribute>& attributes = found.attributes;
  // A descriptor that only locates a file has no calls for attributes, but its link in /proc leads to that very file,
  // whose access list is then read without the right to read the file.
  const std::string at = "/proc/self/fd/" + std::to_string(entry.descriptor());
  // Either may grow between asking for its size and reading it.
  const auto read_into = [](std::string& into, const auto& read) {
    for (int tries = 0; tries < 4; ++tries) {
      const ssize_t size = read(nullptr, 0);
      if (size <= 0) return size == 0;
      into.resize(size);
      const ssize_t length = read(into.data(), into.size());
      if (length >= 0) {
        into.resize(length);
        return true;
      }
      if (errno != ERANGE) return false;
    }
    return false;
  };
  std::string names;
  if (!read_into(names, [&](char* into, std::size_t size) { return listxattr(at.c_str(), into, size); })) {
    return found;
  }
  for (std::size_t start = 0; start < names.size();) {
    const std::size_t end = std::min(names.find('\0', start), names.size());
    FileAttribute attribute{.name = names.substr(start, end - start), .value = {}};
    start = end + 1;
    const auto read = [&](char* into, std::size_t size) {
      return getxattr(at.c_str(), attribute.name.c_str(), into, size);
    };
    if (read_into(attribute.value, read)) attributes.push_back(std::move(attribute));
  }
  return found;
}

Result<std::optional<File>> Destination::create_new(const std::string& draft, bool private_mode) const {
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  const mode_t mode = private_mode ? 0600 : 0666;
  File file(openat(folder.descriptor_, draft.c_str(), FLAGS, mode));
  if (file.descriptor_ < 0 && errno == EEXIST) return std::nullopt;
  if (file.descriptor_ < 0) return std::unexpected(last_os_error());
  // The access list that a folder's default gives it could open it to others once its mode is given, and it is to
  // have that of the file that it replaces or none.
  if (private_mode && fremovexattr(file.descriptor_, ACCESS_LIST) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
    std::string error = last_os_error();
    std::ignore = unlinkat(folder.descriptor_, draft.c_str(), 0);
    return std::unexpected(std::move(error));
  }
  return file;
}

Result<void> Destination::rename_into_place(const std::string& draft, bool replace) const {
  const int at = folder.descriptor_;
  if (!replace) {
    if (renameat2(at, draft.c_str(), at, name.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Not every file system can rename so.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error());
  }
  if (renameat(at, draft.c_str(), at, name.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

void Destination::sync_folder() const {
  const File readable(openat(folder.descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.descriptor_ < 0 || fsync(readable.descriptor_) == 0) return;
  // Not every file system can sync a folder, which is no failure. Another failure is not the save's either: the file is
  // in place, and the old one gone, so the log tells it, where it finds the memory.
  const int error = errno;
  if (error == EINVAL || error == ENOTSUP) return;
  try {
    log_line("files: the folder of {} could not be synced, so its new name may not outlast a crash: {}", path.string(),
             std::generic_category().message(error));
  } catch (...) {
    return;  // Left out where it finds no memory.
  }
}

Result<Walk> Walk::of(const Path& path) {
  const std::string& text = path.native();
  if (text.contains('\0')) return fail("the path holds a NUL character");
  if (text.empty()) return std::unexpected(std::generic_category().message(ENOENT));
  const bool from_root = text.starts_with('/');
  File folder = TRY(File::open_folder(from_root ? "/" : "."));
  std::error_code no_folder;
  Path where = from_root ? Path("/") : fs::current_path(no_folder);
  std::deque<std::string> parts;
  put_first(parts, text);
  for (int links = 0; !parts.empty();) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part.empty() || part == ".") continue;
    if (!parts.empty()) {
      // A folder on the way is opened as one, which also mounts what an automounter would mount there.
      File inner(openat(folder.descriptor_, part.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
      if (inner.descriptor_ >= 0) {
        folder = std::move(inner);
        where = part == ".." ? where.parent_path() : where / part;
        continue;
      }
      if (errno != ENOTDIR) return std::unexpected(last_os_error());
    }
    File entry(openat(folder.descriptor_, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (entry.descriptor_ < 0 && errno == ENOENT && parts.empty()) {
      return Walk{.folder = std::move(folder), .name = part, .path = where / part, .status = std::nullopt};
    }
    if (entry.descriptor_ < 0 || fstat(entry.descriptor_, &status) != 0) return std::unexpected(last_os_error());

    if (S_ISLNK(status.st_mode)) {
      if (is_process_link(entry)) {
        return fail("the path leads through a link of the process file system: {}", (where / part).string());
      }
      struct stat holder;
      if (fstat(folder.descriptor_, &holder) != 0) return std::unexpected(last_os_error());
      if (is_planted(status, holder)) {
        return fail("the path leads through a link of another account in a shared folder: {}", (where / part).string());
      }
      if (++links > MAX_LINKS) return std::unexpected(std::generic_category().message(ELOOP));
      std::array<char, PATH_MAX> target;
      const ssize_t length = readlinkat(entry.descriptor_, "", target.data(), target.size());
      if (length < 0) return std::unexpected(last_os_error());
      if (std::cmp_equal(length, target.size())) return std::unexpected(std::generic_category().message(ENAMETOOLONG));
      const std::string_view leads_to(target.data(), length);
      if (leads_to.starts_with('/')) {
        folder = TRY(File::open_folder("/"));
        where = "/";
      }
      put_first(parts, leads_to);
    } else if (parts.empty()) {
      return Walk{.folder = std::move(folder), .name = part, .path = where / part, .status = status};
    } else if (S_ISDIR(status.st_mode)) {
      folder = std::move(entry);
      where = part == ".." ? where.parent_path() : where / part;
    } else {
      return std::unexpected(std::generic_category().message(ENOTDIR));
    }
  }
  // What the path names last, as "." or a slash at its end does, is the folder that the walk has reached.
  struct stat status;
  if (fstat(folder.descriptor_, &status) != 0) return std::unexpected(last_os_error());
  return Walk{.folder = std::move(folder), .name = ".", .path = std::move(where), .status = status};
}

Result<Walk> Walk::to_write(const Path& path) {
  Walk walk = TRY(Walk::of(path));
  if (!walk.status) return walk;
  if (std::optional<std::string> refusal = refusal_of(walk.status->st_mode)) {
    return std::unexpected(*std::move(refusal));
  }
  // Not this process's to replace: the draft would take the other account's owner, and with it what is written. At
  // commit the path is walked again, and the sticky folder keeps that account from putting its file in the place of
  // one that passed.
  TRY(walk.refuse_planted_file());
  return walk;
}

Result<void> Walk::refuse_planted_file() const {
  if (!status || !S_ISREG(status->st_mode)) return {};
  struct stat holder;
  if (fstat(folder.descriptor(), &holder) != 0) return std::unexpected(last_os_error());
  if (is_planted(*status, holder)) {
    return fail("the path names a file of another account in a shared folder: {}", path.string());
  }
  return {};
}

Result<Destination> writable_destination(const Path& path) {
  Walk walk = TRY(Walk::to_write(path));
  std::optional<FileAccess> access;
  if (walk.status) {
    access =
        FileAccess{.mode = walk.status->st_mode & 07777, .owner = walk.status->st_uid, .group = walk.status->st_gid};
  }
  return Destination{
      .folder = std::move(walk.folder), .name = std::move(walk.name), .path = std::move(walk.path), .file = access};
}

std::optional<FileStamp> file_stamp(const Path& path) {
  constexpr std::int64_t NS_PER_S = 1'000'000'000;
  struct stat status;
  if (path.native().contains('\0') || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return FileStamp{.device = status.st_dev,
                   .inode = status.st_ino,
                   .size = static_cast<std::uint64_t>(status.st_size),
                   .modified_ns = status.st_mtim.tv_sec * NS_PER_S + status.st_mtim.tv_nsec,
                   .changed_ns = status.st_ctim.tv_sec * NS_PER_S + status.st_ctim.tv_nsec};
}

}  // namespace korvane
