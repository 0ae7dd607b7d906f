#include <cstdlib>
#include <vector>

#include "core/panic.h"
#include "server/server.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  int exit_status = EXIT_FAILURE;
  korvane::run_guarded([&] { exit_status = korvane::server_main(arguments); });
  return exit_status;
}
