#pragma once

#include <deque>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/locked.h"
#include "core/thread.h"

namespace korvane {

/// Runs tasks in the order given, on at most `limit` threads. A thread ends when it has found no task for as long as
/// `linger`, so an idle pool has none, and calls `at_thread_end` as it does, if given: for what its tasks keep on the
/// thread from one to the next. Tasks outlive the pool. Any thread may call it.
class ThreadPool {
 public:
  ThreadPool(std::string thread_name, std::size_t limit, Clock::duration linger = 0s,
             void (*at_thread_end)() noexcept = nullptr);

  /// Runs the task on a thread that waits for one, or on a new thread. Where it would need a new one and the system
  /// starts none, the task is dropped, and the failure says why.
  Result<void> run(Task task);

  /// Ends the threads that wait for a task, and lets none wait from now on.
  void stop_lingering();

 private:
  struct Queue {
    std::deque<Task> tasks;
    std::size_t threads = 0;
    std::size_t waiting_threads = 0;
    Clock::duration linger{};
    std::condition_variable changed;
  };

  /// Starts a thread when none waits for the next task. Called with the queue's lock held.
  Result<void> add_thread_if_needed(Queue& queue);
  /// One turn of a worker: it waits for a task and runs it. False once it has lingered with none.
  static bool work(Locked<Queue>& shared_queue, void (*at_thread_end)() noexcept);

  const std::string name_;
  const std::size_t limit_;
  void (*const at_thread_end_)() noexcept;
  const std::shared_ptr<Locked<Queue>> queue_ = std::make_shared<Locked<Queue>>();
};

/// The process's pool for jobs that block: on files, devices, the network or scripts.
ThreadPool& blocking_pool();

}  // namespace korvane
