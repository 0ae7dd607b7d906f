#include "server/session_threads.h"

#include <utility>

#include "core/panic.h"

namespace korvane {

void SessionThreads::start() {
  // Counted as waiting from now on, so that no session that comes first misses it.
  const auto state = state_.lock();
  if (std::exchange(state->started, true)) return;
  state->waiting = true;
  spawn_lasting_thread("session", lasting_loop(passes()));
}

Result<void> SessionThreads::run(Task session) {
  {
    const auto state = state_.lock();
    if (state->waiting && !state->handed) {
      state->handed = std::move(session);
      handed_.notify_one();
      return {};
    }
  }
  return try_spawn_lasting_thread("session", lasting_loop(passes(std::move(session))));
}

Pass SessionThreads::passes(Task first) {
  const bool waits_first = first == nullptr;
  return [this, session = std::move(first), is_waiting = waits_first]() mutable {
    if (!session) {
      // A pass that panicked has dropped its session, which closed the connection. Unless another thread waits by now,
      // this one waits again.
      if (!std::exchange(is_waiting, false) && !become_waiting()) return false;
      {
        auto state = state_.lock();
        state.wait(handed_, [&] { return state->handed.has_value(); });
        session = *std::move(state->handed);
        state->handed.reset();
        state->waiting = false;
      }
      start_waiting_thread();
    }
    Task serving = std::exchange(session, nullptr);
    serving();
    serving = nullptr;
    is_waiting = become_waiting();
    return is_waiting;
  };
}

void SessionThreads::start_waiting_thread() {
  // Under the lock, so that a session is handed to no thread that has failed to start.
  const auto state = state_.lock();
  if (state->waiting) return;
  // Where the system would start none, the next session finds this thread once its own is done.
  state->waiting = try_spawn_lasting_thread("session", lasting_loop(passes())).has_value();
}

bool SessionThreads::become_waiting() {
  const auto state = state_.lock();
  return !std::exchange(state->waiting, true);
}

}  // namespace korvane
