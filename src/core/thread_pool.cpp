#include "core/thread_pool.h"

#include "core/panic.h"

namespace korvane {

void ThreadPool::run(Task task) {
  const auto queue = queue_->lock();
  if (queue->threads < limit_) {
    spawn_thread(name_, [shared_queue = queue_] { work(*shared_queue); });
    ++queue->threads;
  }
  queue->tasks.push_back(std::move(task));
}

void ThreadPool::work(Locked<Queue>& shared_queue) {
  const auto take = [&]() -> Task {
    const auto queue = shared_queue.lock();
    if (queue->tasks.empty()) {
      --queue->threads;
      return nullptr;
    }
    Task task = std::move(queue->tasks.front());
    queue->tasks.pop_front();
    return task;
  };
  while (Task task = take()) run_guarded(task);
}

ThreadPool& blocking_pool() {
  static ThreadPool pool("job", 512);
  return pool;
}

}  // namespace korvane
