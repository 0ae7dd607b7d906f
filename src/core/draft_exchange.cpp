#include "core/draft_exchange.h"

#include <array>
#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/platform/exchange.h"
#include "core/platform/lease.h"
#include "core/platform/process.h"

namespace korvane {
namespace {

/// The most of a file that is compared with the new version.
constexpr std::size_t LARGEST_COMPARED = std::size_t{256} << 20;

/// Errors that say that the file system keeps no marks of this kind.
bool keeps_no_marks(int error) { return error == ENOTSUP || error == EPERM; }

/// A mark's value: the state's word, a space, and the identity of the file that it was set on, its inode and the time
/// of its birth where the file system keeps one, which no copy of the file and no later file of that inode shares.
using MarkValue = std::array<char, 96>;

/// The identity of the file that `at` and `path` name, as `statx` takes them; empty where it cannot be had.
std::string_view identity_of(int at, const char* path, int flags, std::span<char> into) {
  struct statx status;
  if (statx(at, path, flags, STATX_INO | STATX_BTIME, &status) != 0) return {};
  char* end = into.data() + into.size();
  std::to_chars_result written = std::to_chars(into.data(), end, status.stx_ino);
  if ((status.stx_mask & STATX_BTIME) != 0 && written.ec == std::errc()) {
    *written.ptr++ = ':';
    written = std::to_chars(written.ptr, end - 1, status.stx_btime.tv_sec);
    if (written.ec == std::errc()) {
      *written.ptr++ = '.';
      written = std::to_chars(written.ptr, end, status.stx_btime.tv_nsec);
    }
  }
  if (written.ec != std::errc()) return {};
  return {into.data(), static_cast<std::size_t>(written.ptr - into.data())};
}

bool holds(const std::optional<std::string>& digest, const std::string& expected) {
  return digest && !expected.empty() && *digest == expected;
}

}  // namespace

std::string draft_name_of(std::string_view target) { return std::string(target) + std::string(DRAFT_SUFFIX); }

std::string aside_of_draft(std::string_view draft) {
  return std::string(draft) + std::string(ASIDE_SUFFIX.substr(DRAFT_SUFFIX.size()));
}

std::string aside_name_of(std::string_view target) { return aside_of_draft(draft_name_of(target)); }

std::optional<std::string> target_of_draft(std::string_view name) {
  for (const std::string_view suffix : {DRAFT_SUFFIX, ASIDE_SUFFIX}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      return std::string(name.substr(0, name.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

Result<void> mark_draft(const File& draft, std::optional<DraftState> state) {
  if (state) {
    MarkValue value;
    const std::string_view word = json::word_of(*state);
    std::ranges::copy(word, value.begin());
    value[word.size()] = ' ';
    const std::span<char> rest = std::span(value).subspan(word.size() + 1);
    const std::string_view identity = identity_of(draft.descriptor(), "", AT_EMPTY_PATH, rest);
    // A mark without the file's identity would be read on no file, as on one that another program marked.
    if (identity.empty()) return {};
    const std::size_t size = word.size() + 1 + identity.size();
    if (fsetxattr(draft.descriptor(), DRAFT_MARK, value.data(), size, 0) == 0 || keeps_no_marks(errno)) return {};
  } else if (fremovexattr(draft.descriptor(), DRAFT_MARK) == 0 || errno == ENODATA || keeps_no_marks(errno)) {
    return {};
  }
  return std::unexpected(last_os_error());
}

DraftMark mark_of(const Path& draft) {
  MarkValue value;
  const ssize_t length = lgetxattr(draft.c_str(), DRAFT_MARK, value.data(), value.size());
  if (length < 0) return {.kept = errno == ENODATA || errno == ERANGE};
  const std::string_view mark(value.data(), static_cast<std::size_t>(length));
  const std::size_t space = mark.find(' ');
  if (space == std::string_view::npos) return {};  // Not one that this server set, which names the file.
  std::array<char, 64> own;
  const std::string_view identity = identity_of(AT_FDCWD, draft.c_str(), AT_SYMLINK_NOFOLLOW, own);
  if (identity.empty() || mark.substr(space + 1) != identity) return {};
  return {.state = json::from_word<DraftState>(mark.substr(0, space))};
}

DraftState state_found(const FoundDraft& found) {
  const bool marks = found.recorded && found.mark.kept;
  if (marks && found.mark.state) return *found.mark.state;
  if (holds(found.draft, found.coming)) return DraftState::whole;
  if (holds(found.draft, found.replaced)) return DraftState::replaced;
  // Ours is empty only before its first write, and unmarked then only before its mark: an empty one is ours, unless its
  // target holds the new version, which only the exchange gives it.
  if (found.empty) {
    const bool exchanged = holds(found.target, found.coming) && !holds(found.target, found.replaced);
    return exchanged ? DraftState::exchanged : DraftState::written;
  }
  // Anything else is what an exchange gave the draft's name, as far as can be told: without marks, a draft cut short
  // beside a script that holds the installed version could also be the user's edit, exchanged before the user put the
  // installed version back, and is kept as that.
  return DraftState::exchanged;
}

PutBack put_back(const File& folder, const std::string& draft, const std::string& target,
                 const std::function<bool(const std::string&)>& is_new_version) {
  const auto holds_new_version = [&](const std::string& name) {
    const Result<std::optional<std::string>> content = read_entry(folder, name, LARGEST_COMPARED);
    return content && *content && is_new_version(**content);
  };
  const auto beside = [&](PutBack done) {
    const Result<std::string> kept = rename_beside(folder, draft, target);
    done.where = kept ? PutBack::Where::beside : PutBack::Where::at_draft;
    done.name = kept.value_or(draft);
    return done;
  };
  PutBack done;
  if (!holds_new_version(target)) {
    // Where nothing has the name any more, as once the user removed or renamed the file.
    if (rename_to_free_name(folder, draft, target).value_or(false)) return done;
    return beside(std::move(done));
  }
  const Result<bool> exchanged = exchange_entries(folder, draft, target);
  if (exchanged && *exchanged) {
    done.exchanged_back = true;
    // The draft's name holds the new version, unless the target was written in the moment that it had its name. It is
    // another program's while that program holds it open to write, or once it has written it.
    const Lease lease = Lease::take(folder, draft);
    const bool unchanged = holds_new_version(draft);
    if (unchanged && lease.writers() != Writers::some) {
      std::ignore = unlinkat(folder.descriptor(), draft.c_str(), 0);
      return done;
    }
    const Result<std::string> kept = rename_beside(folder, draft, target);
    done.new_version_kept = kept.value_or(draft);
    done.new_version_changed = !unchanged;
    return done;
  }
  done.not_exchanged = exchanged ? std::optional<std::string>() : exchanged.error();
  // Over the new version by a plain rename, unless another program holds it open to write.
  const Lease lease = Lease::take(folder, target);
  if (lease.writers() != Writers::some && holds_new_version(target) &&
      renameat(folder.descriptor(), draft.c_str(), folder.descriptor(), target.c_str()) == 0) {
    return done;
  }
  return beside(std::move(done));
}

std::optional<std::string> unguarded_reason(const Lease& lease) {
  if (lease.writers() != Writers::unknown) return std::nullopt;
  switch (lease.refused_by()) {
    case 0:
      return std::nullopt;
    case EACCES:
    case EPERM:
      return "they are another account's files, on which only root may take a lease";
    case EINVAL:
      return "the file system gives no leases, or fs.leases-enable is 0";
    default:
      return fmt::format("no lease could be taken: {}", std::generic_category().message(lease.refused_by()));
  }
}

}  // namespace korvane
