/*
 * Renames, identifies, removes and reads entries by name relative to an open folder descriptor, so
 * that renaming the folder meanwhile does not lead the calls elsewhere. The renames rely on the
 * flags of `renameat2`, and two of them fall back to a look and a plain rename where the flags are
 * not supported. Expected outcomes come back as values, and other system failures as errors.
 */
#include "core/platform/exchange.h"

#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/process.h"

namespace korvane {

Result<bool> exchange_entries(const File& folder, const std::string& first, const std::string& second) {
  const int at = folder.descriptor();
  if (renameat2(at, first.c_str(), at, second.c_str(), RENAME_EXCHANGE) == 0) return true;
  // There is no fallback here: two plain renames could not swap the entries in one step.
  if (errno == EINVAL || errno == ENOSYS) return false;
  return std::unexpected(last_os_error());
}

Result<bool> rename_to_free_name(const File& folder, const std::string& from, const std::string& to) {
  const int at = folder.descriptor();
  if (renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error());
  struct stat status;
  // Not followed, so that a link whose target is gone still counts as having the name; `renameat`
  // would replace it.
  if (fstatat(at, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (renameat(at, from.c_str(), at, to.c_str()) != 0) return std::unexpected(last_os_error());
  return true;
}

Result<Moved> move_entry(const File& folder, const std::string& from, const std::string& to) {
  const int at = folder.descriptor();
  if (renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return Moved::moved;
  if (errno == EEXIST) return Moved::taken;
  if (errno == ENOENT) return Moved::missing;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error());
  struct stat status;
  if (fstatat(at, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return Moved::taken;
  if (renameat(at, from.c_str(), at, to.c_str()) == 0) return Moved::moved;
  // The look above tells only of `to`, so a missing `from` first shows here.
  if (errno == ENOENT) return Moved::missing;
  return std::unexpected(last_os_error());
}

std::optional<EntryId> id_of(const File& file) {
  struct stat status;
  if (fstat(file.descriptor(), &status) != 0) return std::nullopt;
  return EntryId{.device = status.st_dev, .inode = status.st_ino};
}

std::optional<EntryId> id_at(const File& folder, const char* name) noexcept {
  struct stat status;
  if (fstatat(folder.descriptor(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return EntryId{.device = status.st_dev, .inode = status.st_ino};
}

bool remove_if_same(const File& folder, const char* name, EntryId id) noexcept {
  // With nothing at the name, `id_at` gives none, which equals no id, and `unlinkat` is not
  // called.
  return id_at(folder, name) == id && unlinkat(folder.descriptor(), name, 0) == 0;
}

Result<std::string> rename_beside(const File& folder, const std::string& from, const std::string& target) {
  const Path name(target);
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar(1).gz". A number that is taken
  // leads to the next, up to 999, while an error ends the search at once.
  const std::string stem = name.stem();
  const std::string extension = name.extension();
  for (int number = 1; number < 1000; ++number) {
    std::string free = fmt::format("{}({}){}", stem, number, extension);
    if (TRY(rename_to_free_name(folder, from, free))) return free;
  }
  return fail("no name is free beside {}", target);
}

Result<std::optional<std::string>> read_entry(const File& folder, const std::string& name, std::size_t limit) {
  // Without waiting, should it be a pipe.
  const int descriptor = openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    // `O_NOFOLLOW` makes a link fail with ELOOP, and a socket gives ENXIO.
    if (errno == ELOOP || errno == ENOENT || errno == ENXIO) return std::nullopt;
    return std::unexpected(last_os_error());
  }
  std::string content;
  struct stat status;
  bool whole = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  while (whole) {
    char block[65536];
    const ssize_t count = TEMP_FAILURE_RETRY(read(descriptor, block, sizeof block));
    if (count <= 0) {
      whole = count == 0;
      break;
    }
    // `content` never outgrows `limit`, so the subtraction cannot wrap. A file of exactly `limit`
    // bytes passes, as the next read gives 0.
    if (std::cmp_greater(count, limit - content.size())) {
      whole = false;
      break;
    }
    content.append(block, count);
  }
  close(descriptor);
  if (!whole) return std::nullopt;
  return content;
}

}  // namespace korvane
