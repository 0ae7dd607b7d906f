// Has allocations fail in the server, on the thread of a given name, at the moment that a test chooses.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/path.h"
#include "support/child_process.h"
#include "support/sweep_record.h"

namespace korvane {

class FailingAllocations {
 public:
  /// The trigger is a file at `trigger`, which the server removes as it takes it.
  explicit FailingAllocations(Path trigger);

  /// What the server is to be started with, so that allocations fail on the threads named `thread`, or on any of the
  /// names that it lists, separated by commas ("main" for the process's first thread).
  Environment environment(std::string_view thread) const;

  /// The next allocation on one of those threads, and `count - 1` after it on the same thread, fail.
  void arm(int count = 1) const;
  /// From the next allocation on one of those threads on, runs of that thread's allocations that alternate: the first
  /// `runs[0]` fail, the next `runs[1]` pass, and so on. The server takes the next trigger once they are over.
  void arm_runs(std::initializer_list<int> runs) const;
  /// Whether the allocations armed for have failed by now: for runs, whether the first of them has begun.
  bool have_failed() const;

 private:
  Path trigger_;
};

/// Has the Nth allocation of a piece of work fail in the server, on a set of threads, and counts them.
class NthAllocation {
 public:
  /// The record is a file at `record`, which the server maps once it is there.
  explicit NthAllocation(Path record);

  /// What the server is to be started with, so that the allocations on `threads` count: names separated by commas.
  Environment environment(std::string_view threads) const;

  /// From now on the allocations on those threads count, from 1, and that of the count `target` fails. A `target` of 0
  /// or less fails none, and only counts. Once for each start of the server: it keeps the first record that it finds.
  void arm(std::int64_t target) const;
  /// No allocation fails from now on; the count goes on.
  void disarm() const;
  /// What the server has counted by now; a record of no count before it has found one.
  SweepRecord read() const;

 private:
  Path record_;
};

}  // namespace korvane
