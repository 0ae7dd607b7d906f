#include "server/admission.h"

#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "core/platform/process.h"
#include "core/platform/socket_owner.h"
#include "server/websocket.h"

namespace korvane {
namespace {

constexpr auto DESCRIPTORS_PAUSE = 100ms;

bool is_trusted_account(std::uint32_t account) { return account == user_id() || account == 0; }

/// Whether the peer may go on, and its account where it was found. What the kernel finds at its address is a socket of
/// this machine, which must be of a trusted account; a peer that it does not find is let in only from another machine
/// to a listener beyond loopback.
Socket::Outcome<Admission> decide(const SocketAddress& peer, const SocketAddress& local) {
  if (const std::optional<LocalSocket> found = TRY(find_connection(peer, local))) {
    const std::optional<std::uint32_t> owner = found->owner;
    if (owner && is_trusted_account(*owner)) return Admission{.admitted = true, .account = owner};
    if (owner) {
      log_line("refused a connection from another account (uid {})", *owner);
    } else {
      log_line("refused a connection from {}, whose account cannot be found", to_string(peer));
    }
    return Admission{.admitted = false, .account = owner};
  }
  // Of this machine and not found: it has gone, or is bound to a device that it does not come from.
  if (local.is_loopback() || peer.is_loopback() || TRY(is_own_address(peer))) {
    log_line("refused a connection from {}, whose account cannot be found", to_string(peer));
    return Admission{};
  }
  return Admission{.admitted = true};
}

}  // namespace

bool is_admitted(const SocketAddress& peer, const SocketAddress& local) { return admission_of(peer, local).admitted; }

Admission admission_of(const SocketAddress& peer, const SocketAddress& local) {
  const auto deadline = Clock::now() + WebSocket::HANDSHAKE_PATIENCE;
  auto decided = decide(peer, local);
  // Without a descriptor to spare the kernel cannot be asked, which is waited out as a failed accept is.
  while (!decided && is_out_of_descriptors(decided.error()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(DESCRIPTORS_PAUSE);
    decided = decide(peer, local);
  }
  if (decided) return *decided;
  log_line("refused a connection from {}, whose account cannot be found: {}", to_string(peer),
           decided.error().message());
  return {};
}

}  // namespace korvane
