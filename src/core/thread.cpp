#include "core/thread.h"

#include <cstdlib>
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

/// Starts a thread, or returns the system's reason why it would not, such as "Resource temporarily unavailable".
std::expected<std::jthread, std::string> launch(std::string name, Task task) {
  try {
    return std::jthread([name = std::move(name), task = std::move(task)]() mutable {
      given_name = &name;
      label_thread(name);
      run_guarded(task);
      task = nullptr;
      given_name = nullptr;
    });
  } catch (const std::system_error& refused) {
    return std::unexpected(refused.code().message());
  }
}

std::jthread launch_or_end(std::string name, Task task) {
  std::expected<std::jthread, std::string> thread = launch(name, std::move(task));
  if (thread) return *std::move(thread);
  log_line("not starting: could not start the thread '{}': {}", name, thread.error());
  flush_console(LAST_LINE_PATIENCE);
  // Other threads run already, and the objects that they use must stay as they are until the process is gone.
  std::_Exit(EXIT_CANNOT_START);
}

}  // namespace

std::jthread start_thread(std::string name, Task task) {
  std::expected<std::jthread, std::string> thread = launch(name, std::move(task));
  if (!thread) panic(fmt::format("could not start the thread '{}': {}", name, thread.error()));
  return *std::move(thread);
}

Result<void> try_spawn_thread(std::string name, Task task) {
  TRY(try_start_thread(std::move(name), std::move(task))).detach();
  return {};
}

Result<std::jthread> try_start_thread(std::string name, Task task) {
  std::expected<std::jthread, std::string> thread = launch(std::move(name), std::move(task));
  if (!thread) return fail("the system would start no thread: {}", thread.error());
  return *std::move(thread);
}

void spawn_lasting_thread(std::string name, LastingLoop loop) {
  launch_or_end(std::move(name), std::move(loop)).detach();
}

std::jthread start_lasting_thread(std::string name, LastingLoop loop) {
  return launch_or_end(std::move(name), std::move(loop));
}

Result<void> try_spawn_lasting_thread(std::string name, LastingLoop loop) {
  return try_spawn_thread(std::move(name), std::move(loop));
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
