#include "server/idle_memory.h"

#include <condition_variable>
#include <cstdint>
#include <thread>
#include <utility>

#include "core/clock.h"
#include "core/locked.h"
#include "core/platform/memory.h"

namespace korvane {
namespace {

constexpr auto PERIOD = 2s;
/// Also the least time between two releases, however often they are asked for: each holds up other threads'
/// allocations for a moment.
constexpr auto EAGER_PERIOD = 1s;
/// Longer than a script thread lingers after its last run.
constexpr auto EAGER_SPAN = 6s;

struct Eagerness {
  Clock::time_point until;
  bool resting = false;  ///< Whether the thread waits out a whole period, which a call cuts short.
};

Locked<Eagerness> eagerness;
std::condition_variable called;

/// Waits for the next period, or at rest for a call of `release_memory_soon`, and in any case until `EAGER_PERIOD`
/// after the last release. True while releases should not wait for rest.
bool next_period(Clock::time_point last_release) {
  {
    auto eager = eagerness.lock();
    if (Clock::now() >= eager->until) {
      eager->resting = true;
      eager.wait_for(called, PERIOD, [&] { return Clock::now() < eager->until; });
      eager->resting = false;
    }
  }
  std::this_thread::sleep_until(last_release + EAGER_PERIOD);
  return Clock::now() < eagerness.lock()->until;
}

}  // namespace

void release_memory_when_idle() {
  // Releasing holds up other threads' allocations for a moment, so it waits until the process neither grows nor
  // shrinks, unless it has just let go of much.
  std::uint64_t previous = 0;
  Clock::time_point released;
  while (true) {
    const bool eager = next_period(released);
    const std::uint64_t resident = resident_bytes();
    if (std::exchange(previous, resident) == resident || eager) {
      release_free_memory();
      released = Clock::now();
    }
  }
}

void release_memory_soon() {
  bool resting = false;
  {
    const auto eager = eagerness.lock();
    eager->until = Clock::now() + EAGER_SPAN;
    resting = eager->resting;
  }
  // Once eager, the thread is not woken again: it releases at its own pace.
  if (resting) called.notify_all();
}

}  // namespace korvane
