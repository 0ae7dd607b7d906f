#pragma once

#include <cstdint>

#include "trs/snapshot.h"

namespace korvane {

/// In bits per second. Both are 0 when there is nothing to go by.
struct BaudEstimate {
  double real = 0;
  double nearest = 0;  ///< The standard rate nearest to `real`.

  bool operator==(const BaudEstimate&) const = default;
};

/// Takes the shortest pulse that recurs near the start of a serial line for one bit.
BaudEstimate estimate_baud(TrsSnapshotPtr snapshot, std::uint64_t sample_rate);

}  // namespace korvane
