#include "core/parallel.h"

#ifdef __SANITIZE_THREAD__
#include <array>
#include <future>
#else
#include <utility>

#include <oneapi/tbb/parallel_for.h>

#include "core/platform/process.h"
#include "core/thread.h"
#endif

namespace korvane {

#ifdef __SANITIZE_THREAD__

// ThreadSanitizer cannot see how oneTBB's threads synchronise, and would take every job for a race. On plain threads
// it checks the jobs themselves.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::array<std::future<void>, 4> workers;
  for (std::size_t worker = 0; worker < workers.size(); ++worker) {
    workers[worker] = std::async(std::launch::async, [&, worker] {
      for (std::size_t index = worker; index < count; index += workers.size()) job(index);
    });
  }
  for (auto& worker : workers) worker.get();
}

#else

namespace {

/// A thread of oneTBB would go by the name of whichever thread happened to start it.
void label_worker() {
  thread_local bool is_labelled = false;
  if (!std::exchange(is_labelled, true) && thread_name() == "unnamed") label_thread("parallel");
}

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job) {
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t index) {
    label_worker();
    job(index);
  });
}

#endif

}  // namespace korvane
