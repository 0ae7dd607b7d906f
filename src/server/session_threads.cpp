#include "server/session_threads.h"

#include "core/panic.h"

namespace korvane {

void SessionThreads::start() {
  spawn_lasting_thread("session", [this] { work(nullptr); });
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
  return try_spawn_thread("session", [this, session = std::move(session)]() mutable { work(std::move(session)); });
}

void SessionThreads::work(Task session) {
  while (true) {
    if (session) run_guarded(session);
    session = nullptr;
    {
      auto state = state_.lock();
      if (state->waiting) return;
      state->waiting = true;
      state.wait(handed_, [&] { return state->handed.has_value(); });
      session = *std::move(state->handed);
      state->handed.reset();
      state->waiting = false;
    }
    // Where the system would start no thread, the next session finds this one once it is done.
    std::ignore = try_spawn_thread("session", [this] { work(nullptr); });
  }
}

}  // namespace korvane
