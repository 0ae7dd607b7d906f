#pragma once

#include <condition_variable>
#include <exception>
#include <optional>

#include "core/clock.h"
#include "core/scope_exit.h"
#include "script/engine/engine.h"

struct JSContext;

namespace korvane::engine {

/// What the two threads of a run share: the caller's, which watches, and the script's, which executes.
///
/// Some built-ins cannot be interrupted, so the caller may have to leave before the script's thread has ended. Whatever
/// belongs to the caller is therefore reached only through `call_host`.
class Link {
 public:
  Link(Program program, Halt& halt) : program(std::move(program)), halt_(halt) {}

  const Program program;

  // For the script's thread.

  /// Calls `work` unless the run is to end. Returns whether the run goes on.
  bool call_host(auto&& work) {
    Gate expected = Gate::open;
    if (ending_ || !gate_.compare_exchange_strong(expected, Gate::in_use)) return false;
    const ScopeExit leave([&] { gate_ = Gate::open; });
    work();
    if (halt_.raised()) ending_ = true;
    return !ending_;
  }

  bool ending() const { return ending_; }

  /// The context to interrupt, until `finish`.
  void attach(JSContext* context);
  /// Keeps the exception being handled for the caller, and ends the run.
  void pass_on_panic();
  void finish(Result<void> result);

  // For the caller.

  /// The run's result, or none when it has not finished within `patience`.
  std::optional<Result<void>> wait_for_result(Clock::duration patience);
  void request_tick();
  void request_end();
  /// Makes sure that the host is not called again. False while a call is under way.
  bool abandon();

 private:
  enum class Gate { open, in_use, closed };

  struct State {
    JSContext* context = nullptr;
    std::optional<Result<void>> result;
    std::exception_ptr panic;
  };

  Halt& halt_;
  std::atomic<Gate> gate_ = Gate::open;
  std::atomic<bool> ending_ = false;
  Locked<State> state_;
  std::condition_variable finished_;
};

}  // namespace korvane::engine
