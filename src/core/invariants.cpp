#include "core/invariants.h"

#include <cstdio>
#include <cstdlib>

namespace korvane {

void broken_invariant(std::string_view what, std::source_location where) noexcept {
  // Straight to standard error, which takes no memory, rather than through the log's thread.
  std::fprintf(stderr, "broken invariant at %s:%u: %.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace korvane
