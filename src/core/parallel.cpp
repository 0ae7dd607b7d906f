#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <thread>

#include "core/locked.h"
#include "core/panic.h"
#include "core/thread_pool.h"

namespace korvane {
namespace {

/// A little longer than a view takes to ask for its next tiles, so that scrolling finds the threads there.
constexpr auto WORKER_LINGER = 3s;

/// The threads that help callers, the callers' own aside. Never destroyed: tasks may outlive the process's statics.
ThreadPool& helpers() {
  static ThreadPool& pool =
      *new ThreadPool("parallel", std::max(std::thread::hardware_concurrency(), 2U) - 1, WORKER_LINGER);
  return pool;
}

/// One call's jobs, which the caller and its helpers take one at a time. A helper that comes late finds none left.
class Spread {
 public:
  Spread(std::size_t count, const std::function<void(std::size_t)>& job) : count_(count), job_(job) {}

  /// Does jobs until none is left. Once one has panicked, those taken after it are passed over.
  void work() {
    for (std::size_t index = next_++; index < count_; index = next_++) {
      if (!has_failed_) {
        try {
          job_(index);
        } catch (...) {
          *failure_.lock() = std::current_exception();
          has_failed_ = true;
        }
      }
      if (++ended_ == count_) {
        const auto lock = failure_.lock();  // So that the caller cannot miss the news between its look and its wait.
        all_ended_.notify_all();
      }
    }
  }

  /// Once the caller has found no job left: waits for those under way, and hands on the first panic.
  void await() {
    std::exception_ptr failure;
    {
      auto kept = failure_.lock();
      kept.wait(all_ended_, [&] { return ended_ == count_; });
      failure = *kept;
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  const std::size_t count_;
  /// Only called for a job taken, and so never once the caller has returned.
  const std::function<void(std::size_t)>& job_;
  std::atomic<std::size_t> next_ = 0;
  std::atomic<std::size_t> ended_ = 0;
  std::atomic<bool> has_failed_ = false;
  Locked<std::exception_ptr> failure_;
  std::condition_variable all_ended_;
};

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job) {
  const auto spread = std::make_shared<Spread>(count, job);
  const std::size_t processors = std::max(std::thread::hardware_concurrency(), 1U);
  const std::size_t wanted = std::min<std::size_t>(count, processors) - (count > 0 ? 1 : 0);
  for (std::size_t helper = 0; helper < wanted; ++helper) {
    // Where the system would start no thread for a helper, or it finds no memory for one, the caller does its share:
    // it may not leave while a helper that took a job runs it.
    bool started = false;
    if (!run_guarded([&] { started = helpers().run([spread] { spread->work(); }).has_value(); }) || !started) break;
  }
  spread->work();
  spread->await();
}

}  // namespace korvane
