// The address the server listens on, and taking hold of it. Addresses are texts, which messages show as they stand.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/platform/socket.h"

namespace korvane {

/// An accepted connection, before its handshake.
struct Connection {
  Socket stream;
  SocketAddress peer;
  SocketAddress local;  ///< This end's.
  Clock::time_point accepted;
};

/// The last `--listen` among the program's arguments, else `KORVANE_LISTEN`, completed with the default host and port.
std::string listen_address(std::span<const std::string_view> arguments);

/// Whether another Korvane server of this account or of root answers on the address. Fails when something else does,
/// as a socket of another account, or it is no address. Where the connection that answered has gone, the account is
/// that of the listener that holds the address.
Result<bool> another_server_answers(const std::string& address);

/// Listens on the address, waiting a little for a predecessor to let go of it. Where it stays busy, names the account
/// of the socket that holds it, where that is another's.
Result<Socket> listen_on(const std::string& address);

/// Waits for the next connection. A failure, such as the process running out of descriptors, is logged at most once a
/// second and waited out. Several threads may wait at once.
Connection next_connection(Socket& listener);

/// Waits for the next connection as `next_connection` does, then takes those that wait behind it too, up to `most` in
/// all, on a listener that accepts without waiting.
std::vector<Connection> next_connections(Socket& listener, std::size_t most);

}  // namespace korvane
