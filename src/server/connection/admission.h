// Who may drive the server: the accounts that a connection and a web page's origin are checked against.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/platform/socket_owner.h"

namespace korvane {

/// Whether the peer of an accepted connection may go on to its handshake. A peer of this machine, where any account
/// can connect from, must be a socket of this server's own account or of root: every peer of a loopback address, and
/// any other that the kernel finds as a local socket or whose address is one of this machine's own. Only on a listener
/// beyond loopback is a peer of another machine let in. Costs the same at any number of connections, and may wait a
/// little while the process has no descriptor to spare for the lookup. Refusals are logged at most once a second for
/// each account, or for each address where the account is not known: the first at once, the others as a count.
bool is_admitted(const SocketAddress& peer, const SocketAddress& local);

/// The same verdict, with the peer's account where it was looked up and found.
struct Admission {
  bool admitted = false;
  std::optional<std::uint32_t> account;
};
Admission admission_of(const SocketAddress& peer, const SocketAddress& local);

/// The verdicts on several connections, each from its peer's address to this end's, as `admission_of` gives them, from
/// one lookup of them all.
std::vector<Admission> admissions_of(std::span<const ConnectionEnds> connections);

/// Counts a connection that its peer reset before its account was looked up, and that is closed: one of this machine
/// is refused as one whose account cannot be found, from the address that it was accepted from.
void refuse_ended(const SocketAddress& peer, const SocketAddress& local);

}  // namespace korvane
