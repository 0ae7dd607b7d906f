#include "server/session_threads.h"

#include <utility>

#include "core/panic.h"

namespace korvane {

void SessionThreads::start() {
  // Counted as waiting from now on, so that no session that comes first misses it.
  const auto state = state_.lock();
  if (std::exchange(state->started, true)) return;
  state->waiting = true;
  spawn_lasting_thread("session", [this] { serve_next(); });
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
  return try_spawn_thread("session", [this, session = std::move(session)]() mutable {
    run_guarded(session);
    session = nullptr;
    if (become_waiting()) serve_next();
  });
}

void SessionThreads::serve_next() {
  do {
    Task session;
    {
      auto state = state_.lock();
      state.wait(handed_, [&] { return state->handed.has_value(); });
      session = *std::move(state->handed);
      state->handed.reset();
      state->waiting = false;
    }
    start_waiting_thread();
    run_guarded(session);
  } while (become_waiting());
}

void SessionThreads::start_waiting_thread() {
  // Under the lock, so that a session is handed to no thread that has failed to start.
  const auto state = state_.lock();
  if (state->waiting) return;
  // Where the system would start none, the next session finds this thread once its own is done.
  state->waiting = try_spawn_thread("session", [this] { serve_next(); }).has_value();
}

bool SessionThreads::become_waiting() {
  const auto state = state_.lock();
  return !std::exchange(state->waiting, true);
}

}  // namespace korvane
