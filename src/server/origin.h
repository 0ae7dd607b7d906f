#pragma once

#include <string_view>
#include <vector>

#include "core/platform/socket.h"

namespace korvane {

/// Whether a handshake with this `Origin` header may go on. A browser lets any page connect to a loopback port, and a
/// client can write files and start programs; so of web pages, only those that this server's own account or root
/// serves on loopback are let in, and no file or browser extension. An application's own scheme, as in
/// "app://korvane", is let in: no page of a browser has one.
bool is_trusted_origin(std::string_view origin);

/// Where a browser fetched a page of an "http" or "https" origin on a loopback host from: the loopback addresses that
/// its host stands for, each with the origin's port or its scheme's. None for any other origin.
std::vector<SocketAddress> loopback_servers_of(std::string_view origin);

}  // namespace korvane
