#include "core/chores.h"

#include <algorithm>

#include "core/scope_exit.h"

namespace korvane {
namespace {

constexpr auto AFTER_A_PANIC = 1s;
/// How long a thread without chores waits before it looks again, should it have missed the first.
constexpr auto WITHOUT_CHORES = 1h;

}  // namespace

Chores::Id Chores::add(Chore chore, Clock::time_point first_due) {
  Id id = 0;
  {
    const auto state = state_.lock();
    id = state->entries.size();
    state->entries.push_back({.chore = std::move(chore), .due = first_due});
    ++state->changes;
  }
  changed_.notify_one();
  return id;
}

void Chores::hasten(Id chore) {
  {
    const auto state = state_.lock();
    Entry& entry = state->entries.at(chore);
    entry.due = Clock::now();
    entry.hastened = true;
    ++state->changes;
  }
  changed_.notify_one();
}

Chores::Entry* Chores::first_due(State& state) {
  const auto first = std::ranges::min_element(state.entries, {}, &Entry::due);
  return first == state.entries.end() ? nullptr : &*first;
}

LastingLoop Chores::run() {
  return lasting_loop([this] {
    do_next();
    return true;
  });
}

void Chores::do_next() {
  Entry* next = nullptr;
  {
    auto state = state_.lock();
    while ((next = first_due(*state)) == nullptr || next->due > Clock::now()) {
      const Clock::duration wait = next == nullptr ? WITHOUT_CHORES : next->due - Clock::now();
      const std::uint64_t seen = state->changes;
      state.wait_for(changed_, wait, [&] { return state->changes != seen; });
    }
    next->hastened = false;
  }
  // A chore that panics is due again a little later, and the others meanwhile.
  Clock::time_point due = Clock::now() + AFTER_A_PANIC;
  const ScopeExit reschedule([&] {
    const auto state = state_.lock();
    next->due = next->hastened ? Clock::now() : due;
  });
  due = next->chore();
}

}  // namespace korvane
