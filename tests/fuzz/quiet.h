// For the one source file of a fuzz target whose code writes log lines: has libFuzzer drop them. Its own output and
// the sanitizers' reports still appear.
#pragma once

#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char drop_stderr[] = "-close_fd_mask=2";
  static std::vector<char*> arguments(*argv, *argv + *argc + 1);
  arguments.insert(arguments.begin() + 1, drop_stderr);
  ++*argc;
  *argv = arguments.data();
  return 0;
}
