// The threads that the sessions run on.
#pragma once

#include <condition_variable>
#include <optional>

#include "core/locked.h"
#include "core/thread.h"

namespace korvane {

/// Gives each session a thread of its own. One thread always waits for the next session, from the start of the server
/// on, so that a client is served however few threads the system would start later. A session that finds it takes it,
/// and has another start to wait; the thread of a session that ends waits in turn when none does, and ends otherwise.
class SessionThreads {
 public:
  /// Starts the thread that waits, or ends the start of the server. Called again, does nothing.
  void start();

  /// Runs the session on the thread that waits, or on a new one. Where there is none and the system would start none,
  /// the session is dropped, and the failure says why.
  Result<void> run(Task session);

 private:
  struct State {
    bool started = false;
    bool waiting = false;  ///< Whether a thread waits for a session.
    std::optional<Task> handed;
  };

  /// The passes of a session thread: it serves `first`, or else it is counted as the one that waits and each pass waits
  /// for a session and serves it; another pass follows while no other thread waits. A session that panics is dropped,
  /// which closes its connection, and the thread goes on as one that has served.
  Pass passes(Task first = nullptr);
  /// Unless a thread waits already.
  void start_waiting_thread();
  /// Counts the calling thread as the one that waits. False where another is.
  bool become_waiting();

  Locked<State> state_;
  std::condition_variable handed_;
};

}  // namespace korvane
