/*
 * Listens on a local socket and answers the library calls that arrive there. One thread accepts
 * connections, and each connection gets a thread that reads a call, passes it to the library it
 * names and sends back the reply. The server finds the socket through the name that `announce`
 * puts into its environment.
 */
#include "simulators/host.h"

#include <random>

#include <fmt/core.h>
#include <unistd.h>

#include "core/panic.h"
#include "core/platform/process.h"
#include "core/scope_exit.h"
#include "core/thread.h"

namespace korvane {

SimulatorHost::SimulatorHost()
    : name_(fmt::format("korvane-simulator-{}-{}", getpid(), std::random_device()())),
      listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const sockaddr_un address = simulator_address(name_);
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0) {
    panic("the simulators cannot listen: " + last_os_error());
  }
  acceptor_ = start_thread("simulators", [this] { accept_connections(); });
}

SimulatorHost::~SimulatorHost() {
  // Wakes the accepting thread, whose `accept4` then fails. The socket is closed only after the
  // join, so that its number cannot be reused while that thread still accepts.
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
}

void SimulatorHost::announce(Environment& environment) const {
  environment[SIMULATOR_VARIABLE] = name_;
  for (const auto& [name, library] : libraries_.copy()) {
    library->announce(Path(SIMULATED_LIBRARIES_DIR) / name / fmt::format("lib{}.so", name), environment);
  }
}

void SimulatorHost::accept_connections() {
  while (true) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0 && errno == EINTR) continue;
    if (connection < 0) return;
    connections_.push_back(start_thread("simulator", [this, connection] { serve(connection); }));
  }
}

void SimulatorHost::serve(int connection) {
  const ScopeExit hang_up([&] { close(connection); });
  for (LibraryCall call; receive_message(connection, call);) {
    // The lock lasts only for this statement, so a slow answer does not hold up the other
    // connections.
    const std::shared_ptr<SimulatedLibrary> library = libraries_.lock()->at(call.library);
    if (!send_message(connection, library->answer(call))) return;
  }
}

}  // namespace korvane
