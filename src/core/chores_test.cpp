/*
 * Runs a real chores thread against two chores whose counters show when each is done.
 */
#include "core/chores.h"

#include <atomic>

#include <gtest/gtest.h>

#include "core/thread.h"
#include "support/eventually.h"

namespace korvane {
namespace {

TEST(Chores, EachIsDoneWhenDueAndOnceMoreWhenHastenedWhileItIsDone) {
  // Never destroyed: its thread goes on to the end.
  Chores& chores = *new Chores;
  // Static because the detached thread may still use these after the test body returns.
  static std::atomic<int> slow_runs = 0;
  static std::atomic<int> later_runs = 0;
  static std::atomic<bool> released = false;
  const Chores::Id slow = chores.add([] {
    ++slow_runs;
    while (!released) std::this_thread::sleep_for(1ms);
    return Clock::now() + 1h;
  });
  const Chores::Id later = chores.add(
      [] {
        ++later_runs;
        return Clock::now() + 1h;
      },
      Clock::now() + 1h);
  start_thread("chores", chores.run()).detach();

  ASSERT_TRUE(eventually([] { return slow_runs == 1; }));
  // The first run is still held by the flag released below, so hastening falls within it and must
  // override the hour that the chore returns.
  chores.hasten(slow);
  released = true;
  EXPECT_TRUE(eventually([] { return slow_runs == 2; }));
  EXPECT_EQ(later_runs, 0);
  chores.hasten(later);
  EXPECT_TRUE(eventually([] { return later_runs == 1; }));
}

}  // namespace
}  // namespace korvane
