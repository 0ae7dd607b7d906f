// The server's side of a simulated library: each entry point hands its arguments to the test's process.
#pragma once

#include <cstdlib>
#include <tuple>

#include <unistd.h>

#include "simulators/call.h"

namespace korvane {

/// One thread's line to the host, so that a call that waits holds up no other thread.
struct HostConnection {
  HostConnection() {
    const char* name = std::getenv(SIMULATOR_VARIABLE);
    const sockaddr_un address = simulator_address(name != nullptr ? name : "");
    std::ignore = connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  HostConnection(const HostConnection&) = delete;
  ~HostConnection() { close(descriptor); }

  const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

/// The host's reply; the status -1 when there is no host.
inline LibraryReply call_host(const LibraryCall& call) {
  thread_local const HostConnection connection;
  LibraryReply reply;
  if (send_message(connection.descriptor, call) && receive_message(connection.descriptor, reply)) return reply;
  return {.status = -1};
}

}  // namespace korvane
