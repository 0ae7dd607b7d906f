/*
 * Binds a free loopback port on the calling thread, so the address returned is already listening,
 * and serves it from a detached thread.
 */
#include "host.h"

#include <cstdio>

#include "bench.h"
#include "core/thread.h"
#include "server/connection/listener.h"
#include "server/server.h"
#include "server/state.h"

namespace korvane::bench {

SocketAddress host(const std::shared_ptr<Workspace>& workspace) {
  require(std::freopen("/dev/null", "w", stderr) != nullptr, "a silent log");
  Socket listener = listen_on("127.0.0.1:0").value();
  const SocketAddress address = listener.local_address();
  // The thread owns the listener and shares the workspace, so neither depends on the caller's
  // frame.
  start_thread("server", [workspace, address, listener = std::move(listener)]() mutable {
    ServerState server;
    server.registry.add(workspace);
    serve_clients(server, listener, to_string(address));
  }).detach();
  return address;
}

}  // namespace korvane::bench
