#include "server/admission.h"

#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "core/platform/process.h"
#include "server/websocket.h"

namespace korvane {
namespace {

constexpr auto TABLES_PAUSE = 100ms;

}  // namespace

bool is_admitted(const SocketAddress& peer, const SocketAddress& local) { return admission_of(peer, local).admitted; }

Admission admission_of(const SocketAddress& peer, const SocketAddress& local) {
  if (!peer.is_loopback()) return {.admitted = true};
  const auto deadline = Clock::now() + WebSocket::HANDSHAKE_PATIENCE;
  auto found = owner_of_connection(peer, local);
  // Without a descriptor to spare the tables cannot be read, which is waited out as a failed accept is.
  while (!found && Clock::now() < deadline) {
    std::this_thread::sleep_for(TABLES_PAUSE);
    found = owner_of_connection(peer, local);
  }
  const std::optional<std::uint32_t> owner = found.value_or(std::nullopt);
  if (owner == user_id() || owner == 0) return {.admitted = true, .account = owner};
  if (owner) {
    log_line("refused a connection from another account (uid {})", *owner);
  } else {
    log_line("refused a connection from {}, whose account cannot be found", to_string(peer));
  }
  return {.admitted = false, .account = owner};
}

}  // namespace korvane
