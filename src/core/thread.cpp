#include "core/thread.h"

#include <system_error>

#include "core/panic.h"
#include "core/platform/process.h"

namespace korvane {
namespace {

thread_local const std::string* given_name = nullptr;

}  // namespace

std::jthread start_thread(std::string name, Task task) {
  return std::jthread([name = std::move(name), task = std::move(task)]() mutable {
    given_name = &name;
    label_thread(name);
    run_guarded(task);
    task = nullptr;
    given_name = nullptr;
  });
}

void spawn_thread(std::string name, Task task) { start_thread(std::move(name), std::move(task)).detach(); }

Result<void> try_spawn_thread(std::string name, Task task) {
  try {
    spawn_thread(std::move(name), std::move(task));
    return {};
  } catch (const std::system_error& refused) {
    return fail("the system would start no thread: {}", refused.code().message());
  }
}

std::string thread_name() {
  if (given_name != nullptr) return *given_name;
  return is_main_thread() ? "main" : "unnamed";
}

}  // namespace korvane
