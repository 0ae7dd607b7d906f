#pragma once

#include <utility>

namespace korvane {

/// Runs an action when its scope ends, by whatever way: `const ScopeExit release([&] { busy = false; });`.
template <typename Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { action_(); }

 private:
  Action action_;
};

}  // namespace korvane
