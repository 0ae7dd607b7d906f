#include "core/panic.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include <boost/stacktrace.hpp>
#include <fmt/core.h>

#include "core/locked.h"
#include "core/log.h"
#include "core/platform/process.h"
#include "core/thread.h"

namespace korvane {
namespace {

Locked<std::function<void(const Panic&)>> panic_hook;

/// Where there is no memory for it, none.
std::string stack_trace_here() noexcept {
  try {
    return to_string(boost::stacktrace::stacktrace());
  } catch (...) {
    return {};
  }
}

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

/// The message of the exception, which an exception of the standard library keeps without taking any memory.
const char* what_of(const std::exception_ptr& exception) noexcept {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& known) {
    return known.what();
  } catch (...) {
    return "panicked";
  }
}

/// Text put together in a buffer of its own, cut where it is full, for where no memory can be had.
class FixedText {
 public:
  FixedText& operator<<(std::string_view part) noexcept {
    const std::size_t size = std::min(part.size(), buffer_.size() - size_);
    std::ranges::copy(part.substr(0, size), buffer_.begin() + size_);
    size_ += size;
    return *this;
  }
  std::string_view text() const noexcept { return {buffer_.data(), size_}; }

 private:
  std::array<char, 1024> buffer_{};
  std::size_t size_ = 0;
};

/// "thread 'downloads'", or where that finds no memory, a text short enough to be held without any.
std::string panicking_thread() noexcept {
  try {
    return fmt::format("thread '{}'", thread_name());
  } catch (...) {
    return "a thread";
  }
}

/// Says on standard error, without taking any memory, what could not be said in full.
void report_without_memory(const std::exception_ptr& exception, std::source_location where,
                           std::string_view missing) noexcept {
  const std::string name = panicking_thread();
  std::array<char, 16> line{};
  const char* const end = std::to_chars(line.data(), line.data() + line.size(), where.line()).ptr;
  FixedText text;
  text << name << " panicked at " << where.file_name() << ":" << std::string_view(line.data(), end) << ": "
       << what_of(exception) << " (" << missing << ": out of memory)\n";
  std::ignore = write_to(StandardStream::error, text.text());
}

}  // namespace

Panic::Panic(const std::string& message, std::source_location where)
    : std::runtime_error(message), where(where), stack_trace(stack_trace_here()) {}

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

void set_panic_hook(std::function<void(const Panic&)> hook) { panic_hook.replace(std::move(hook)); }

void report_panic(const std::exception_ptr& exception, std::source_location where) noexcept {
  std::optional<Panic> caught;
  try {
    caught.emplace(describe(exception, where));
  } catch (...) {
    return report_without_memory(exception, where, "not reported");
  }
  try {
    const auto hook = panic_hook.lock();
    if (*hook) (*hook)(*caught);
  } catch (...) {
    report_without_memory(exception, caught->where, "no crash record");
  }
  try {
    write_to_console(Console::error,
                     fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", thread_name(), caught->where.file_name(),
                                 caught->where.line(), caught->where.column(), caught->what()));
  } catch (...) {
    report_without_memory(exception, caught->where, "not printed");
  }
}

}  // namespace korvane
