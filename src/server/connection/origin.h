#pragma once

#include <string_view>
#include <vector>

#include "core/platform/socket.h"

namespace korvane {

/// Whether a handshake with this `Origin` header may go on, on a server that listens on `listening`. A browser lets any
/// page connect to a loopback port, and a client can write files and start programs; so of web pages, only those that
/// this server's own account serves on loopback are let in (root's only on a server of root's, since a web server of
/// root's may serve other accounts' pages), and of other schemes only the two that desktop web views give their
/// application's own pages, as in "app://korvane" and "tauri://localhost": no page of a browser has one. The server
/// serves no pages, so an origin at its own address is refused. A text that is not one origin, as two with a comma
/// between them, is refused whatever it begins with.
bool is_trusted_origin(std::string_view origin, const SocketAddress& listening);

/// Where a browser fetched a page of an "http" or "https" origin on a loopback host from: the loopback addresses that
/// its host stands for, each with the origin's port or its scheme's. None for any other origin.
std::vector<SocketAddress> loopback_servers_of(std::string_view origin);

}  // namespace korvane
