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

/// What a pool's tasks keep on their thread, which the pool frees as the thread ends.
thread_local int* kept_by_tasks = nullptr;
std::atomic<int> kept_on_threads = 0;

void free_what_tasks_kept() noexcept {
  if (kept_by_tasks == nullptr) return;  // A thread that took no task.
  delete std::exchange(kept_by_tasks, nullptr);
  --kept_on_threads;
}

TEST(ThreadPool, EachThreadThatEndsFreesWhatItsTasksKept) {
  std::atomic<int> tasks_done = 0;
  ThreadPool pool("test", 2, 1h, free_what_tasks_kept);
  for (int task = 0; task < 4; ++task) {
    ASSERT_TRUE(pool.run([&] {
      if (kept_by_tasks == nullptr) {
        kept_by_tasks = new int(0);
        ++kept_on_threads;
      }
      ++*kept_by_tasks;
      ++tasks_done;
    }));
  }
  ASSERT_TRUE(eventually([&] { return tasks_done == 4; }));
  EXPECT_GE(kept_on_threads, 1);
  pool.stop_lingering();
  EXPECT_TRUE(eventually([] { return kept_on_threads == 0; }));
}

}  // namespace
}  // namespace korvane
