#include "core/thread_pool.h"

#include "core/panic.h"

namespace korvane {

ThreadPool::ThreadPool(std::string thread_name, std::size_t limit, Clock::duration linger)
    : name_(std::move(thread_name)), limit_(limit) {
  queue_->lock()->linger = linger;
}

Result<void> ThreadPool::run(Task task) {
  const auto queue = queue_->lock();
  TRY(add_thread_if_needed(*queue));
  queue->tasks.push_back(std::move(task));
  queue->changed.notify_one();
  return {};
}

void ThreadPool::run_when_possible(Task task) {
  const auto queue = queue_->lock();
  std::ignore = add_thread_if_needed(*queue);  // The next task tries again.
  queue->tasks.push_back(std::move(task));
  queue->changed.notify_one();
}

Result<void> ThreadPool::add_thread_if_needed(Queue& queue) {
  if (queue.tasks.size() < queue.waiting_threads || queue.threads >= limit_) return {};
  TRY(try_spawn_lasting_thread(name_, lasting_loop([shared_queue = queue_] { return work(*shared_queue); })));
  ++queue.threads;
  return {};
}

void ThreadPool::stop_lingering() {
  const auto queue = queue_->lock();
  queue->linger = 0s;
  queue->changed.notify_all();
}

bool ThreadPool::work(Locked<Queue>& shared_queue) {
  Task task;
  {
    auto queue = shared_queue.lock();
    ++queue->waiting_threads;
    queue.wait_for(queue->changed, queue->linger, [&] { return !queue->tasks.empty() || queue->linger == 0s; });
    --queue->waiting_threads;
    if (queue->tasks.empty()) {
      --queue->threads;
      return false;
    }
    task = std::move(queue->tasks.front());
    queue->tasks.pop_front();
  }
  task();
  return true;
}

ThreadPool& blocking_pool() {
  static ThreadPool pool("job", 512);
  return pool;
}

}  // namespace korvane
