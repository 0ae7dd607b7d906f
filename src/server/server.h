#pragma once

#include <span>
#include <string_view>

#include "core/platform/socket.h"

namespace korvane {

struct ServerState;

/// The program, given its arguments. Returns its exit status when the server does not start, and never otherwise.
int server_main(std::span<const std::string_view> arguments);

/// Reads the handshakes of all connections on one thread, and gives each connection whose handshake is answered a
/// session on a thread of its own.
[[noreturn]] void serve_clients(ServerState& server, Socket& listener);

}  // namespace korvane
