// Thread starts whose allocations fail: each gives a failure, never a panic.
#include "core/thread.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "support/replaced_new.h"

namespace {

/// The allocations by `operator new` on this thread still to succeed before one fails; none fails while it is negative.
thread_local int allocations_before_failure = -1;
/// Whether every allocation fails once one has, rather than that one alone.
thread_local bool fails_on = false;

}  // namespace

bool replaced_new::fails_now() {
  if (allocations_before_failure == 0) {
    if (!fails_on) allocations_before_failure = -1;
    return true;
  }
  if (allocations_before_failure > 0) --allocations_before_failure;
  return false;
}

namespace korvane {
namespace {

/// Far above the allocations of a thread's start, so that a sweep that does not end fails.
constexpr int MOST_ALLOCATIONS = 50;

/// What the next `arm` has fail: the allocation of this index, alone or with every one after it.
int failing_next = -1;
bool fails_on_next = false;

/// Called by a start just before it starts, so that only the start's own allocations fail.
void arm() {
  allocations_before_failure = failing_next;
  fails_on = fails_on_next;
}

/// The failure of a start, once its allocations succeed again.
std::string failure_of(const auto& result) {
  allocations_before_failure = -1;
  fails_on = false;
  return result ? "" : result.error();
}

/// Where only the start's allocation fails, its reason is said; where every one after it does too, the short text.
bool is_failure(const std::string& text) {
  return text == (fails_on_next ? "out of memory" : "the system would start no thread: Cannot allocate memory");
}

/// A thread start of one kind, with its task: whether it started.
using Start = bool (*)(Task);

/// For N = 0, 1, 2, … the start's allocation N fails, alone or with every one after it, until the thread starts.
/// Each start before it fails, and throws nothing; the thread that starts runs its task.
void sweep(Start start) {
  for (const bool every_after : {false, true}) {
    SCOPED_TRACE(every_after ? "every allocation fails from the Nth on" : "the Nth allocation fails");
    for (int failing = 0;; ++failing) {
      ASSERT_LT(failing, MOST_ALLOCATIONS);
      const auto ran = std::make_shared<std::atomic<bool>>(false);
      Task task = [ran] {
        *ran = true;
        ran->notify_all();
      };
      failing_next = failing;
      fails_on_next = every_after;
      bool started = false;
      bool threw = false;
      try {
        started = start(std::move(task));
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      allocations_before_failure = -1;
      fails_on = false;
      EXPECT_FALSE(threw) << "allocation " << failing << " escaped as a panic";
      if (started) {
        ran->wait(false);
        EXPECT_GT(failing, 0);
        break;
      }
      EXPECT_FALSE(*ran);
    }
  }
}

TEST(ThreadStart, ThatFindsNoMemoryFailsWithItsReason) {
  const struct {
    const char* name;
    Start start;
  } starts[] = {
      {"try_start_thread",
       [](Task task) {
         arm();
         Result<std::jthread> thread = try_start_thread("started", std::move(task));
         const std::string failure = failure_of(thread);
         EXPECT_TRUE(thread || is_failure(failure)) << failure;
         return thread.has_value();
       }},
      {"try_spawn_thread",
       [](Task task) {
         arm();
         const Result<void> spawned = try_spawn_thread("spawned", std::move(task));
         const std::string failure = failure_of(spawned);
         EXPECT_TRUE(spawned || is_failure(failure)) << failure;
         return spawned.has_value();
       }},
      {"try_spawn_lasting_thread",
       [](Task task) {
         LastingLoop loop = lasting_loop([task = std::move(task)] mutable {
           task();
           return false;
         });
         arm();
         const Result<void> spawned = try_spawn_lasting_thread("lasting", std::move(loop));
         const std::string failure = failure_of(spawned);
         EXPECT_TRUE(spawned || is_failure(failure)) << failure;
         return spawned.has_value();
       }},
  };
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    sweep(start);
  }
}

}  // namespace
}  // namespace korvane
