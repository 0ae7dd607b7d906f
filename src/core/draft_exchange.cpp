#include "core/draft_exchange.h"

#include <cerrno>

#include <sys/xattr.h>

#include "core/platform/process.h"

namespace korvane {
namespace {

constexpr const char* MARK = "user.korvane.draft";

/// Errors that say that the file system keeps no marks of this kind.
bool keeps_no_marks(int error) { return error == ENOTSUP || error == EPERM; }

}  // namespace

Result<void> mark_draft(const File& draft, std::optional<DraftState> state) {
  if (state) {
    const std::string_view word = json::word_of(*state);
    if (fsetxattr(draft.descriptor(), MARK, word.data(), word.size(), 0) == 0 || keeps_no_marks(errno)) return {};
  } else if (fremovexattr(draft.descriptor(), MARK) == 0 || errno == ENODATA || keeps_no_marks(errno)) {
    return {};
  }
  return std::unexpected(last_os_error());
}

DraftMark mark_of(const Path& draft) {
  std::array<char, 32> word;
  const ssize_t length = lgetxattr(draft.c_str(), MARK, word.data(), word.size());
  if (length >= 0) return {.state = json::from_word<DraftState>({word.data(), static_cast<std::size_t>(length)})};
  return {.kept = errno == ENODATA};
}

DraftState state_found(const FoundDraft& found) {
  const auto holds = [](const std::optional<std::string>& digest, const std::string& expected) {
    return digest && !expected.empty() && *digest == expected;
  };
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
  // Without marks, a draft cut short is told from a file exchanged only beside the version that it was to replace.
  if (!marks && holds(found.target, found.replaced)) return DraftState::written;
  return DraftState::exchanged;
}

}  // namespace korvane
