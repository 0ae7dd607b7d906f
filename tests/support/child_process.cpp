/*
 * Runs a program through fork() and execve() with an environment made from scratch, and keeps its
 * exit status. The texts and pointer lists are prepared before the fork, so that the child makes
 * little more than system calls before the program replaces it. The kernel hands out an exit
 * status once; exit_status() stores it, and wait() and the destructor rely on the stored one.
 */
#include "support/child_process.h"

#include <csignal>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/panic.h"
#include "core/platform/file.h"
#include "core/platform/process.h"
#include "support/eventually.h"

namespace korvane {
namespace {

// As in a shell, a program that cannot be executed shows up as the exit status 127, not as an
// error of the constructor.
constexpr int NOT_STARTED = 127;
constexpr int SIGNALLED = 128;

std::vector<std::string> assignments_of(Environment environment) {
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // emplace() keeps a value that is already there, so the caller's own setting wins, such as the
    // ASAN_OPTIONS from preloading().
    if (const auto value = env_string(name)) environment.emplace(name, *value);
  }
  std::vector<std::string> assignments;
  for (const auto& [name, value] : environment) assignments.push_back(fmt::format("{}={}", name, value));
  return assignments;
}

// The pointers lead into `texts`, which must stay alive and unchanged until execve() has read
// them. That call also needs the null pointer at the end.
std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

/// Gives up root's right to write anywhere, for good. Any other user has nothing to give up.
void obey_file_permissions() {
  __user_cap_header_struct header = {.version = _LINUX_CAPABILITY_VERSION_3};
  __user_cap_data_struct rights[_LINUX_CAPABILITY_U32S_3] = {};
  syscall(SYS_capget, &header, rights);
  // The rights come in two words of 32 bits, and this one is in the first. It goes from the
  // permitted set as well, or the process could make it effective again.
  rights[0].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
  rights[0].permitted &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
  syscall(SYS_capset, &header, rights);
  // Or starting a program would give it back.
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

}  // namespace

Environment preloading(const std::string& library) {
  // An address sanitizer would otherwise refuse to run behind a library that is loaded before its own.
  const std::string sanitizer = env_string("ASAN_OPTIONS").value_or("");
  // Options already set are carried over here, as assignments_of() does not merge them: "a=1"
  // becomes "a=1:verify_asan_link_order=0".
  return {{"LD_PRELOAD", library},
          {"ASAN_OPTIONS", sanitizer + (sanitizer.empty() ? "" : ":") + "verify_asan_link_order=0"}};
}

ChildProcess::ChildProcess(const std::vector<std::string>& command, Environment environment, const Path& console,
                           int errors) {
  const File output = File::open(console, File::Mode::write).value();
  const std::vector<std::string> assignments = assignments_of(std::move(environment));
  const std::vector<char*> arguments = pointers_to(command);
  const std::vector<char*> variables = pointers_to(assignments);
  id_ = fork();
  if (id_ < 0) panic(last_os_error());
  if (id_ > 0) return;

  obey_file_permissions();
  // Set in the child, since a fork does not inherit it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  dup2(output.descriptor(), STDOUT_FILENO);
  dup2(errors >= 0 ? errors : output.descriptor(), STDERR_FILENO);
  execve(arguments.front(), arguments.data(), variables.data());
  // Reached only when execve() fails. exit() would run the parent's exit handlers and flush copies
  // of its buffers a second time.
  _exit(NOT_STARTED);
}

ChildProcess::~ChildProcess() {
  // Once the status has been collected, the number may belong to another process, which must not
  // be killed.
  if (exit_status_) return;
  kill(id_, SIGKILL);
  waitpid(id_, nullptr, 0);
}

std::optional<int> ChildProcess::exit_status() {
  int status = 0;
  // With WNOHANG, waitpid() returns 0 while the program still runs, and nothing is stored.
  if (!exit_status_ && waitpid(id_, &status, WNOHANG) == id_) {
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : SIGNALLED + WTERMSIG(status);
  }
  return exit_status_;
}

int ChildProcess::wait() {
  if (!eventually([&] { return exit_status().has_value(); })) panic("the program did not end");
  return *exit_status_;
}

}  // namespace korvane
