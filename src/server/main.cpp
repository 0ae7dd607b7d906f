#include <cstdlib>
#include <vector>

#include "core/panic.h"
#include "server/server.h"

#ifdef KORVANE_JEMALLOC
/// What jemalloc reads at its start, before `MALLOC_CONF`. Pages that have stayed unused for a second go back to the
/// system from a thread of its own, so an idle server gives back what it no longer uses without being woken.
extern "C" const char* malloc_conf;
const char* malloc_conf = "background_thread:true,max_background_threads:1,dirty_decay_ms:1000,muzzy_decay_ms:0";
#endif

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  int exit_status = EXIT_FAILURE;
  korvane::run_guarded([&] { exit_status = korvane::server_main(arguments); });
  return exit_status;
}
