// Who may drive the server: the accounts that a connection and a web page's origin are checked against.
#pragma once

#include <optional>

#include "core/platform/socket.h"

namespace korvane {

/// Whether the peer of an accepted connection may go on to its handshake. On loopback, where any account of the
/// machine can connect, only this server's own and root may drive it. May wait a little while the process has no
/// descriptor to spare for the lookup.
bool is_admitted(const SocketAddress& peer, const SocketAddress& local);

/// The same verdict, with the peer's account where it was looked up and found.
struct Admission {
  bool admitted = false;
  std::optional<std::uint32_t> account;
};
Admission admission_of(const SocketAddress& peer, const SocketAddress& local);

}  // namespace korvane
