// The server's side of a simulated library: each entry point hands its arguments to the test's process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <tuple>

#include <pthread.h>
#include <unistd.h>

#include "simulators/call.h"

namespace korvane {

/// The calling thread's line to the host, so that a call that waits holds up no other thread. It is kept under a
/// thread key, closed when the thread ends: a loaded library's `thread_local` object with a destructor would be
/// destroyed while the thread's storage is being freed, which the thread sanitizer rightly reports as a race.
inline int host_connection() {
  // The key holds the descriptor plus one, as a key's empty value is null.
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    pthread_key_create(&made, [](void* value) { close(static_cast<int>(reinterpret_cast<std::intptr_t>(value) - 1)); });
    return made;
  }();
  if (void* value = pthread_getspecific(key)) return static_cast<int>(reinterpret_cast<std::intptr_t>(value) - 1);

  const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return descriptor;
  const char* name = std::getenv(SIMULATOR_VARIABLE);
  const sockaddr_un address = simulator_address(name != nullptr ? name : "");
  std::ignore = connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  pthread_setspecific(key, reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor) + 1));
  return descriptor;
}

/// The host's reply; the status -1 when there is no host.
inline LibraryReply call_host(const LibraryCall& call) {
  const int descriptor = host_connection();
  LibraryReply reply;
  if (send_message(descriptor, call) && receive_message(descriptor, reply)) return reply;
  return {.status = -1};
}

}  // namespace korvane
