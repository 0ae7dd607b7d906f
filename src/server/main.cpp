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
/// Blocks from this size up are mapped on their own, and unmapped when freed. Left to itself, the C library raises this
/// bound each time such a block is freed, and then scatters large blocks through the pools, which grow with each run.
constexpr int OWN_MAPPING_BYTES = 128 << 10;

/// Before any thread starts. The C library's variables may still choose otherwise.
void set_up_allocator() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, ALLOCATOR_POOLS);
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_BYTES);
}

}  // namespace

int main(int argc, char** argv) {
  set_up_allocator();
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  int exit_status = EXIT_FAILURE;
  korvane::run_guarded([&] { exit_status = korvane::server_main(arguments); });
  return exit_status;
}
