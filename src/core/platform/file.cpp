#include "core/platform/file.h"

#include <array>
#include <climits>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/platform/process.h"

namespace korvane {
namespace {

/// As many links in a row as the kernel follows.
constexpr int MAX_LINKS = 40;

/// The path of the file that a descriptor stands for, links resolved; empty when the system cannot tell it.
std::string opened_path(const File& file) {
  std::array<char, PATH_MAX> path;
  const std::string link = "/proc/self/fd/" + std::to_string(file.descriptor());
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  return length > 0 && std::cmp_less(length, path.size()) ? std::string(path.data(), length) : std::string();
}

int open_flags(File::Mode mode) {
  if (mode == File::Mode::read) return O_RDONLY;
  return O_WRONLY | O_CREAT | (mode == File::Mode::append ? O_APPEND : O_TRUNC);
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

}  // namespace

Result<File> File::open(const Path& path, Mode mode) {
  if (path.native().contains('\0')) return fail("the path holds a NUL character");
  File file(::open(path.c_str(), open_flags(mode) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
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

Path link_destination(const Path& path) {
  Path destination = path;
  for (int link = 0; link < MAX_LINKS; ++link) {
    std::error_code not_a_link;
    const Path next = fs::read_symlink(destination, not_a_link);
    if (not_a_link) break;
    destination = destination.parent_path() / next;
  }
  return destination;
}

Result<Path> writable_destination(const Path& path) {
  if (path.native().contains('\0')) return fail("the path holds a NUL character");
  Path destination = link_destination(path);
  struct stat status;
  // A name that cannot be looked at is left to the writer, which says why it cannot write there.
  if (lstat(destination.c_str(), &status) == 0) {
    if (std::optional<std::string> refusal = refusal_of(status.st_mode)) return std::unexpected(*std::move(refusal));
  }
  return destination;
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
