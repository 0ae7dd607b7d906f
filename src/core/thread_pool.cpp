#include "core/thread_pool.h"

#include "core/panic.h"

namespace korvane {

ThreadPool::ThreadPool(std::string thread_name, std::size_t limit, Clock::duration linger,
                       void (*at_thread_end)() noexcept)
    : name_(std::move(thread_name)), limit_(limit), at_thread_end_(at_thread_end) {
  queue_->lock()->linger = linger;
}

Result<void> ThreadPool::run(Task task) {
  const auto queue = queue_->lock();
  TRY(add_thread_if_needed(*queue));
  queue->tasks.push_back(std::move(task));
  queue->changed.notify_one();
  return {};
}

Result<void> ThreadPool::add_thread_if_needed(Queue& queue) {
  if (queue.tasks.size() < queue.waiting_threads || queue.threads >= limit_) return {};
  TRY(try_spawn_lasting_thread(name_, lasting_loop([shared_queue = queue_, at_thread_end = at_thread_end_] {
                                 return work(*shared_queue, at_thread_end);
                               })));
  ++queue.threads;
  return {};
}

void ThreadPool::stop_lingering() {
  const auto queue = queue_->lock();
  queue->linger = 0s;
  queue->changed.notify_all();
}

bool ThreadPool::work(Locked<Queue>& shared_queue, void (*at_thread_end)() noexcept) {
  Task task;
  bool ending = false;
  {
    auto queue = shared_queue.lock();
    ++queue->waiting_threads;
    queue.wait_for(queue->changed, queue->linger, [&] { return !queue->tasks.empty() || queue->linger == 0s; });
    --queue->waiting_threads;
    ending = queue->tasks.empty();
    if (ending) {
      --queue->threads;
    } else {
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
  }
  if (!ending) {
    task();
  } else if (at_thread_end != nullptr) {
    at_thread_end();
  }
  return !ending;
}

ThreadPool& blocking_pool() {
  static ThreadPool pool("job", 512);
  return pool;
}

}  // namespace korvane
