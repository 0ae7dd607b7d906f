/*
 * Registers a handler with `on_exit`, which passes it the exit status and `wind_up` as its
 * argument.
 */
#include "core/platform/exit.h"

#include <cstdio>
#include <cstdlib>

namespace korvane {

void on_process_exit(bool (*wind_up)()) {
  const auto handler = [](int status, void* argument) {
    if (reinterpret_cast<bool (*)()>(argument)()) return;
    // `_Exit` need not flush stdio's buffers.
    std::fflush(nullptr);
    std::_Exit(status);
  };
  on_exit(handler, reinterpret_cast<void*>(wind_up));
}

}  // namespace korvane
