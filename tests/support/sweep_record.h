// What a sweep of allocations shares with the library that it preloads into the server: a file of this layout, which
// both map, and which the test puts there whole once the server is at rest.
#pragma once

#include <cstdint>

namespace korvane {

struct SweepRecord {
  /// The count of the allocation that fails; none fails for 0 or less.
  std::int64_t target = 0;
  /// The allocations on the failing threads since the file was found.
  std::int64_t count = 0;
  /// 1 once the target's allocation has failed.
  std::int64_t failed = 0;
  /// The name of the thread on which it failed, ended by a NUL.
  char thread[16] = {};
};

}  // namespace korvane
