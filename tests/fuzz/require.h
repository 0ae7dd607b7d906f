#pragma once

#include <cstdlib>

namespace korvane {

/// Ends the fuzzer with the present input as its finding, unless `holds`.
inline void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace korvane
