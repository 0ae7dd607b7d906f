#pragma once

#include <utility>

#include "core/panic.h"

namespace korvane {

/// Runs an action when its scope ends, by whatever way: `const ScopeExit release([&] { busy = false; });`.
/// A panic of the action is reported and goes no further: out of a destructor it would end the process.
template <typename Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { run_guarded(action_); }

 private:
  Action action_;
};

}  // namespace korvane
