#pragma once

#include <string>

namespace korvane {

/// What a server built from this source names as its revision, as git tells it now.
struct SourceRevision {
  std::string commit;  ///< `HEAD` in short, with "-dirty" where a tracked file differs from it.
  std::string date;    ///< The day of that commit, as YYYY-MM-DD.
};

/// That of the checkout that the tests were built from; where that is no checkout of its own, or git cannot read it,
/// the release's own.
SourceRevision source_revision();

}  // namespace korvane
