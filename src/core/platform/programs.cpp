#include "core/platform/programs.h"

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/process.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/thread.h"

namespace korvane {
namespace {

utsname system_names() {
  utsname names{};
  uname(&names);
  return names;
}

}  // namespace

std::optional<Path> find_program(std::string_view name) {
  const std::string search_path = env_string("PATH").value_or("");
  for (const std::string_view folder : split(search_path, ':')) {
    Path program = Path(folder) / name;
    std::error_code unreadable;
    if (program.is_absolute() && fs::is_regular_file(program, unreadable) && access(program.c_str(), X_OK) == 0) {
      return program;
    }
  }
  return std::nullopt;
}

Result<void> start_program(const std::string& program, const Path& file) {
  if (program.contains('\0')) return fail("the name holds a NUL character");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const ScopeExit free_actions([&] { posix_spawn_file_actions_destroy(&actions); });
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // In a session of its own it outlives a Ctrl-C meant for the server, and it must not ignore the signals that we do.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  const ScopeExit free_attributes([&] { posix_spawnattr_destroy(&attributes); });
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);

  std::string name = program;
  std::string argument = fs::absolute(file);  // A relative path could begin like an option.
  char* const arguments[] = {name.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (const int error = posix_spawnp(&child, name.c_str(), &actions, &attributes, arguments, environ)) {
    return std::unexpected(std::generic_category().message(error));
  }
  // Without a reaper, where the system starts no thread, the program runs all the same; its entry in the process table
  // stays until the server ends.
  std::ignore = try_spawn_thread("reaper", [child] { TEMP_FAILURE_RETRY(waitpid(child, nullptr, 0)); });
  return {};
}

std::string host_name() { return system_names().nodename; }

std::string architecture() { return system_names().machine; }

}  // namespace korvane
