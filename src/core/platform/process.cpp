/*
 * Answers questions about the process from the environment, `/proc` and system calls, each
 * function on its own and with no state kept between calls.
 */
#include "core/platform/process.h"

#include <cstdlib>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"

namespace korvane {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_utf8(value)) return std::nullopt;
  return value;
}

// Only the test trims: "  " gives none, while " x " comes back with its spaces.
std::optional<std::string> env_string(const char* name) {
  std::optional<std::string> value = env_value(name);
  if (value && trim(*value).empty()) return std::nullopt;
  return value;
}

std::optional<Path> program_dir() {
  std::error_code error;
  // The kernel's own link names the running program, whatever the working directory is.
  const Path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program.parent_path();
}

Path local_app_data_dir() {
  if (const auto folder = env_string("XDG_DATA_HOME")) return *folder;
  if (const auto home = env_string("HOME")) return Path(*home) / ".local" / "share";
  return ".";
}

// On Linux the main thread's id equals the process id.
bool is_main_thread() { return gettid() == getpid(); }

void label_thread(const std::string& name) {
  // The kernel holds 15 bytes and a NUL, and refuses a longer name outright instead of cutting it:
  // "serial-port-reader" becomes "serial-port-rea".
  constexpr std::size_t LONGEST_NAME = 15;
  pthread_setname_np(pthread_self(), name.substr(0, LONGEST_NAME).c_str());
}

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised = {.rlim_cur = limit.rlim_max, .rlim_max = limit.rlim_max};
    // If raising fails, the old soft limit is returned, as it still applies.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::uint32_t user_id() { return geteuid(); }

bool write_to(StandardStream stream, std::string_view text) {
  const int descriptor = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(::write(descriptor, text.data(), text.size()));
    if (count < 0) return false;
    // A write may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(count);
  }
  return true;
}

bool is_regular_file(StandardStream stream) {
  struct stat status;
  return fstat(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO, &status) == 0 &&
         S_ISREG(status.st_mode);
}

std::string last_os_error() { return std::generic_category().message(errno); }

}  // namespace korvane
