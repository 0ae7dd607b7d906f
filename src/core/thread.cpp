#include "core/thread.h"

#include <cstdlib>
#include <new>
#include <system_error>

#include "core/clock.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/platform/process.h"

namespace korvane {
namespace {

/// The status of a start that ended without serving, as the server's other start failures end.
constexpr int EXIT_CANNOT_START = 3;
/// How long the console gets to take the last line.
constexpr auto LAST_LINE_PATIENCE = 500ms;
/// How long a lasting loop rests after a pass that panicked.
constexpr auto AFTER_A_PANIC = 10ms;

thread_local const std::string* given_name = nullptr;

/// What a thread start that failed says where it finds no memory to say more, as short as takes none.
constexpr std::string_view NO_MEMORY = "out of memory";
static_assert(NO_MEMORY.size() < sizeof(std::string));

/// Starts a thread, or returns why it would not start: the system's refusal, such as "Resource temporarily
/// unavailable", or `not_enough_memory` where the thread's own state finds none. The failure takes no memory.
std::expected<std::jthread, std::error_code> launch(std::string name, Task task) {
  try {
    return std::jthread([name = std::move(name), task = std::move(task)]() mutable {
      given_name = &name;
      label_thread(name);
      run_guarded(task);
      task = nullptr;
      given_name = nullptr;
    });
  } catch (const std::system_error& refused) {
    return std::unexpected(refused.code());
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
}

/// "the system would start no thread: REASON", or only `NO_MEMORY` where that finds no memory.
std::unexpected<std::string> start_failure(std::error_code reason) {
  try {
    return fail("the system would start no thread: {}", reason.message());
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(NO_MEMORY));
  }
}

std::jthread launch_or_end(std::string name, Task task) {
  std::expected<std::jthread, std::error_code> thread = launch(name, std::move(task));
  if (thread) return *std::move(thread);
  // Other threads run already, and the objects that they use must stay as they are until the process is gone.
  try {
    log_line("not starting: could not start the thread '{}': {}", name, thread.error().message());
  } catch (const std::bad_alloc&) {
    std::_Exit(EXIT_CANNOT_START);  // Without its line, which found no memory.
  }
  flush_console(LAST_LINE_PATIENCE);
  std::_Exit(EXIT_CANNOT_START);
}

}  // namespace

std::jthread start_thread(std::string name, Task task) {
  std::expected<std::jthread, std::error_code> thread = launch(name, std::move(task));
  if (!thread) panic(fmt::format("could not start the thread '{}': {}", name, thread.error().message()));
  return *std::move(thread);
}

Result<void> try_spawn_thread(std::string name, Task task) {
  TRY(try_start_thread(std::move(name), std::move(task))).detach();
  return {};
}

Result<std::jthread> try_start_thread(std::string name, Task task) {
  std::expected<std::jthread, std::error_code> thread = launch(std::move(name), std::move(task));
  if (!thread) return start_failure(thread.error());
  return *std::move(thread);
}

void spawn_lasting_thread(std::string name, LastingLoop loop) {
  launch_or_end(std::move(name), std::move(loop)).detach();
}

std::jthread start_lasting_thread(std::string name, LastingLoop loop) {
  return launch_or_end(std::move(name), std::move(loop));
}

Result<void> try_spawn_lasting_thread(std::string name, LastingLoop loop) {
  // The loop is larger than a task holds in itself.
  Task task;
  try {
    task = std::move(loop);
  } catch (const std::bad_alloc&) {
    return start_failure(std::make_error_code(std::errc::not_enough_memory));
  }
  return try_spawn_thread(std::move(name), std::move(task));
}

void LastingLoop::operator()() {
  bool going_on = true;
  while (going_on) {
    if (!run_guarded([&] { going_on = pass_(); })) std::this_thread::sleep_for(AFTER_A_PANIC);
  }
}

LastingLoop lasting_loop(Pass pass) { return LastingLoop(std::move(pass)); }

std::string thread_name() {
  if (given_name != nullptr) return *given_name;
  return is_main_thread() ? "main" : "unnamed";
}

}  // namespace korvane
