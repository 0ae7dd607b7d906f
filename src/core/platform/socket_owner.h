// Which account owns a TCP socket of this machine. The kernel's socket diagnostics find a socket by its exact
// addresses, at the same cost however many sockets there are; its tables in /proc, read only where those are missing
// or denied to this process, take longer the more there are.
#pragma once

#include <span>
#include <vector>

#include "core/platform/socket.h"

namespace korvane {

/// A TCP socket of this machine, in this process's network namespace.
struct LocalSocket {
  /// None while it closes: the account of a closed socket is not known.
  std::optional<std::uint32_t> owner;
};

/// How the kernel is asked: its socket diagnostics where it has them, or its tables in /proc.
enum class SocketLookup { best, tables };

/// The socket connected from `from` to `to`, bound to no device or to loopback or to the device of `from`'s scope.
/// None when there is none: the peer is of another machine or has gone, or it is bound to some other device.
/// Fails when the kernel cannot be asked, as when the process has no descriptor to spare.
Socket::Outcome<std::optional<LocalSocket>> find_connection(const SocketAddress& from, const SocketAddress& to,
                                                            SocketLookup lookup = SocketLookup::best);

/// A connection to look up: from its peer's end to the end that was asked about.
struct ConnectionEnds {
  SocketAddress from;
  SocketAddress to;
};

/// Each of these connections, as `find_connection` finds it. From the tables, one reading answers all of them, so that
/// many cost about what one does.
Socket::Outcome<std::vector<std::optional<LocalSocket>>> find_connections(std::span<const ConnectionEnds> connections,
                                                                          SocketLookup lookup = SocketLookup::best);

/// The listening socket that a connection over loopback to `address` from this machine reaches, where
/// `address.is_loopback()`. From the tables, which do not tell which of several the kernel picks, its owner is known
/// only when they all have the same one.
Socket::Outcome<std::optional<LocalSocket>> find_listener(const SocketAddress& address,
                                                          SocketLookup lookup = SocketLookup::best);

/// The socket that holds `address` where a listener would: the one that listens on it, or on all addresses of its
/// family, else another bound to its port there, such as a client's. The tables show only those that listen or
/// connect.
Socket::Outcome<std::optional<LocalSocket>> find_holder(const SocketAddress& address,
                                                        SocketLookup lookup = SocketLookup::best);

/// Whether the kernel keeps what is sent to this address for itself: a loopback address, or one of those of its
/// network interfaces.
Socket::Outcome<bool> is_own_address(const SocketAddress& address);

/// Whether a lookup failed for want of a descriptor, which comes back as others close.
bool is_out_of_descriptors(std::error_code error);

}  // namespace korvane
