#include "core/thread_pool.h"

#include <atomic>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace korvane {
namespace {

TEST(ThreadPool, ALingeringThreadTakesTheNextTaskAndEndsWhenTold) {
  static std::atomic<int> tasks_on_thread = 0;
  static std::atomic<bool> ended = false;
  struct Witness {
    ~Witness() { ended = true; }
    int tasks = 0;
  };
  ThreadPool pool("test", 1, 1h);
  for (int task = 1; task <= 3; ++task) {
    ASSERT_TRUE(pool.run([] {
      thread_local Witness witness;
      tasks_on_thread = ++witness.tasks;
    }));
    ASSERT_TRUE(eventually([&] { return tasks_on_thread == task; }));
  }
  pool.stop_lingering();
  EXPECT_TRUE(eventually([] { return ended.load(); }));
}

}  // namespace
}  // namespace korvane
