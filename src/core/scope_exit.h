#pragma once

#include <exception>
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

/// Runs an action when its scope is left by a panic, and only then: to fail the work at hand that it would leave
/// waiting, `const ScopeFail fail_entry([&] { finish(entry, "the check panicked"); });`.
template <typename Action>
class [[nodiscard]] ScopeFail {
 public:
  explicit ScopeFail(Action action) : action_(std::move(action)) {}
  ScopeFail(const ScopeFail&) = delete;
  ScopeFail& operator=(const ScopeFail&) = delete;
  ~ScopeFail() {
    if (std::uncaught_exceptions() > panics_) run_guarded(action_);
  }

 private:
  Action action_;
  int panics_ = std::uncaught_exceptions();  ///< Those under way when it was made, as in a destructor.
};

}  // namespace korvane
