#pragma once

#include <condition_variable>

#include "core/locked.h"

namespace korvane {

/// Keeps whoever would copy a workspace from finding it half loaded. Any thread may call it.
class LoadGate {
 public:
  void begin_load() { state_.replace(State::loading); }
  void end_load(bool succeeded) {
    state_.replace(succeeded ? State::whole : State::failed);
    ended_.notify_all();
  }

  bool is_loading() const { return state_.copy() == State::loading; }

  /// Waits for the end of the load, if one is running. Returns false when the workspace's load has failed.
  bool await_load() {
    auto state = state_.lock();
    state.wait(ended_, [&] { return *state != State::loading; });
    return *state == State::whole;
  }

 private:
  enum class State { whole, loading, failed };

  Locked<State> state_;
  std::condition_variable ended_;
};

}  // namespace korvane
