/*
 * Finds a tag's value in text that arrives in pieces, even where a piece ends inside a tag. It
 * looks for the opening tag first, then gathers text until the closing tag, and ignores whatever
 * comes after that.
 */
#include "script/library/downloads/tag_reader.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace korvane::downloads {
namespace {

/// A version tag longer than this is none: it is no version, and it is not held.
constexpr std::size_t LONGEST_VERSION = std::size_t{64} << 10;

}  // namespace

TagReader::TagReader(std::string_view tag) : opening_(fmt::format("<{}>", tag)), closing_(fmt::format("</{}>", tag)) {}

void TagReader::take(std::string_view piece) {
  if (done_) return;
  std::size_t from = seen_.size();
  seen_.append(piece);
  if (!open_) {
    const std::size_t begin = seen_.find(opening_, from >= opening_.size() ? from - opening_.size() + 1 : 0);
    if (begin == std::string::npos) {
      // Keeps one character less than the opening tag: for `<VERSION>`, 9 long, the last 8, as the
      // next piece may complete it.
      seen_.erase(0, seen_.size() - std::min(seen_.size(), opening_.size() - 1));
      return;
    }
    seen_.erase(0, begin + opening_.size());
    open_ = true;
    from = 0;
  }
  const std::size_t end = seen_.find(closing_, from >= closing_.size() ? from - closing_.size() + 1 : 0);
  if (end != std::string::npos) value_ = trim(std::string_view(seen_).substr(0, end));
  // Without a closing tag within the bound, the search ends and the value stays empty.
  if (end != std::string::npos || seen_.size() > LONGEST_VERSION + closing_.size()) {
    done_ = true;
    seen_ = std::string();
  }
}

}  // namespace korvane::downloads
