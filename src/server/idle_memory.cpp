#include "server/idle_memory.h"

#include <condition_variable>
#include <cstdint>
#include <utility>

#include "core/clock.h"
#include "core/locked.h"
#include "core/platform/memory.h"

namespace korvane {
namespace {

constexpr auto PERIOD = 2s;
constexpr auto EAGER_PERIOD = 500ms;
/// Longer than a script thread lingers after its last run.
constexpr auto EAGER_SPAN = 6s;

struct Eagerness {
  Clock::time_point until;
  std::uint64_t calls = 0;
};

Locked<Eagerness> eagerness;
std::condition_variable called;

/// Waits for the next period, or for a call of `release_memory_soon`. True while releases should not wait for rest.
bool next_period() {
  auto eager = eagerness.lock();
  const std::uint64_t calls = eager->calls;
  eager.wait_for(called, Clock::now() < eager->until ? EAGER_PERIOD : PERIOD, [&] { return eager->calls != calls; });
  return Clock::now() < eager->until;
}

}  // namespace

void release_memory_when_idle() {
  // Releasing holds up other threads' allocations for a moment, so it waits until the process neither grows nor
  // shrinks, unless it has just let go of much.
  std::uint64_t previous = 0;
  while (true) {
    const bool eager = next_period();
    const std::uint64_t resident = resident_bytes();
    if (std::exchange(previous, resident) == resident || eager) release_free_memory();
  }
}

void release_memory_soon() {
  {
    const auto eager = eagerness.lock();
    eager->until = Clock::now() + EAGER_SPAN;
    ++eager->calls;
  }
  called.notify_all();
}

}  // namespace korvane
