#pragma once

#include <deque>
#include <memory>
#include <string>

#include "core/locked.h"
#include "core/thread.h"

namespace korvane {

/// Runs tasks in the order given, on at most `limit` threads. A thread ends when it finds no task waiting, so an idle
/// pool has none. Tasks outlive the pool. Any thread may call it.
class ThreadPool {
 public:
  ThreadPool(std::string thread_name, std::size_t limit) : name_(std::move(thread_name)), limit_(limit) {}

  void run(Task task);

 private:
  struct Queue {
    std::deque<Task> tasks;
    std::size_t threads = 0;
  };

  static void work(Locked<Queue>& shared_queue);

  const std::string name_;
  const std::size_t limit_;
  const std::shared_ptr<Locked<Queue>> queue_ = std::make_shared<Locked<Queue>>();
};

/// The process's pool for jobs that block: on files, devices, the network or scripts.
ThreadPool& blocking_pool();

}  // namespace korvane
