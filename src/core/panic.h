// An exception is a panic: a fault of the server itself, never the way to report a failure. It is caught where its
// thread, task or job began, goes to the panic hook, and ends only that one.
#pragma once

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace korvane {

/// What is known of a panic. For an exception that `panic` did not raise, the place and the stack are the catcher's.
/// The stack is left empty where there is no memory to write it.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where);

  std::source_location where;
  std::string stack_trace;
};

/// Panics because the code's own contract is broken.
[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

/// The hook runs on the panicking thread, for one panic at a time, before the panic is printed.
void set_panic_hook(std::function<void(const Panic&)> hook);

/// Hands a caught exception to the hook and prints it. What cannot be done for want of memory is left out, and then a
/// fixed line that needs none is printed, so that reporting a panic never raises another.
void report_panic(const std::exception_ptr& exception,
                  std::source_location where = std::source_location::current()) noexcept;

/// Runs `work`. Returns false when it panicked, which has then been reported. Nothing escapes it.
template <typename Work>
bool run_guarded(Work&& work, std::source_location where = std::source_location::current()) {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (...) {
    report_panic(std::current_exception(), where);
    return false;
  }
}

}  // namespace korvane
