#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/path.h"

namespace korvane {

using Environment = std::map<std::string, std::string>;

/// What loads `library` into a program in front of the C library, which an address sanitizer must be told to allow.
Environment preloading(const std::string& library);

/// A running program. It is killed when this is destroyed, or when the thread that started it ends.
class ChildProcess {
 public:
  /// `command` is the program's path and its arguments. Both console streams go to the file `console`, unless
  /// `errors` names a descriptor for standard error. The program gets `environment` and, of this process's variables,
  /// only the search path and the sanitizers' options.
  ChildProcess(const std::vector<std::string>& command, Environment environment, const Path& console, int errors = -1);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int id() const { return id_; }

  /// None while it runs. A signal counts as 128 and its number.
  std::optional<int> exit_status();

  /// Waits for the program to end by itself, and returns its exit status.
  int wait();

 private:
  int id_;
  std::optional<int> exit_status_;
};

}  // namespace korvane
