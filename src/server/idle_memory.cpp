#include "server/idle_memory.h"

#include <thread>
#include <utility>

#include "core/clock.h"
#include "core/platform/memory.h"

namespace korvane {

void release_memory_when_idle() {
  // Releasing holds up other threads' allocations for a moment, so it waits until the process neither grows nor
  // shrinks.
  constexpr auto PERIOD = 2s;
  std::uint64_t previous = 0;
  while (true) {
    std::this_thread::sleep_for(PERIOD);
    const std::uint64_t resident = resident_bytes();
    if (std::exchange(previous, resident) == resident) release_free_memory();
  }
}

}  // namespace korvane
