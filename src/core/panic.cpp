#include "core/panic.h"

#include <boost/stacktrace.hpp>
#include <fmt/core.h>

#include "core/locked.h"
#include "core/log.h"
#include "core/thread.h"

namespace korvane {
namespace {

Locked<std::function<void(const Panic&)>> panic_hook;

Panic describe(const std::exception_ptr& exception, std::source_location caught_at) {
  try {
    std::rethrow_exception(exception);
  } catch (const Panic& raised) {
    return raised;
  } catch (const std::exception& other) {
    return {other.what(), caught_at};
  } catch (...) {
    return {"panicked", caught_at};
  }
}

}  // namespace

Panic::Panic(const std::string& message, std::source_location where)
    : std::runtime_error(message), where(where), stack_trace(to_string(boost::stacktrace::stacktrace())) {}

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

void set_panic_hook(std::function<void(const Panic&)> hook) { panic_hook.replace(std::move(hook)); }

void report_panic(const std::exception_ptr& exception, std::source_location where) {
  const Panic caught = describe(exception, where);
  const auto hook = panic_hook.lock();
  if (*hook) (*hook)(caught);
  const std::string text =
      fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", thread_name(), caught.where.file_name(),
                  caught.where.line(), caught.where.column(), caught.what());
  write_to_console(Console::error, text);
}

}  // namespace korvane
