#include "server/idle_memory.h"

#include <cstdint>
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

struct Tending {
  Chores* chores = nullptr;
  Chores::Id chore = 0;
  Clock::time_point eager_until;
  Clock::time_point released;
  std::uint64_t previous_resident = 0;
  bool resting = false;  ///< Whether the chore waits out a whole period, which a call cuts short.
};

Locked<Tending> tending;

/// Releasing holds up other threads' allocations for a moment, so it waits until the process neither grows nor
/// shrinks, unless it has just let go of much.
Clock::time_point release_when_idle() {
  const Clock::time_point now = Clock::now();
  std::uint64_t previous = 0;
  bool eager = false;
  {
    const auto state = tending.lock();
    // Hastened too soon after the last release.
    if (now < state->released + EAGER_PERIOD) return state->released + EAGER_PERIOD;
    eager = now < state->eager_until;
    previous = state->previous_resident;
  }
  const std::uint64_t resident = resident_bytes();
  const bool releases = previous == resident || eager;
  if (releases) release_free_memory();
  const auto state = tending.lock();
  state->previous_resident = resident;
  if (releases) state->released = Clock::now();
  state->resting = Clock::now() >= state->eager_until;
  return state->resting ? Clock::now() + PERIOD : state->released + EAGER_PERIOD;
}

}  // namespace

void release_memory_when_idle(Chores& chores) {
  {
    const auto state = tending.lock();
    state->chores = &chores;
    state->resting = true;
  }
  const Chores::Id chore = chores.add(release_when_idle, Clock::now() + PERIOD);
  tending.lock()->chore = chore;
}

void release_memory_soon() {
  Chores* woken = nullptr;
  Chores::Id chore = 0;
  {
    const auto state = tending.lock();
    state->eager_until = Clock::now() + EAGER_SPAN;
    // Once eager, the chore is not hastened again: it releases at its own pace.
    if (std::exchange(state->resting, false)) woken = state->chores;
    chore = state->chore;
  }
  if (woken != nullptr) woken->hasten(chore);
}

}  // namespace korvane
