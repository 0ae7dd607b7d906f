#include <cstdlib>
#include <vector>

#include <malloc.h>

#include "core/panic.h"
#include "server/server.h"

namespace {

/// The C library gives each thread that meets a busy pool one of its own, up to eight per core, and what a thread
/// frees stays in its pool. Threads come and go here by the hundred, each leaving its pool with a little in use, which
/// the idle release cannot then give back. A few shared pools are reused, and trimmed.
constexpr int ALLOCATOR_POOLS = 2;

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts. The variable may still choose otherwise.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, ALLOCATOR_POOLS);
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  int exit_status = EXIT_FAILURE;
  korvane::run_guarded([&] { exit_status = korvane::server_main(arguments); });
  return exit_status;
}
