// Has allocations fail in the server, on the thread of a given name, at the moment that a test chooses.
#pragma once

#include <string_view>

#include "core/path.h"
#include "support/child_process.h"

namespace korvane {

class FailingAllocations {
 public:
  /// The trigger is a file at `trigger`, which the server removes as it takes it.
  explicit FailingAllocations(Path trigger);

  /// What the server is to be started with, so that allocations fail on the threads named `thread`.
  Environment environment(std::string_view thread) const;

  /// The next allocation on one of those threads, and `count - 1` after it on the same thread, fail.
  void arm(int count = 1) const;
  /// Whether the allocations armed for have failed by now.
  bool have_failed() const;

 private:
  Path trigger_;
};

}  // namespace korvane
