#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/platform/socket.h"

namespace korvane {

struct ServerState;

/// The program, given its arguments. Returns its exit status when the server does not start, and never otherwise.
int server_main(std::span<const std::string_view> arguments);

/// Starts the threads that take connections in, announces the server at `address` once they run, and gives each
/// connection whose handshake is answered a session on a thread of its own.
[[noreturn]] void serve_clients(ServerState& server, Socket& listener, const std::string& address);

}  // namespace korvane
