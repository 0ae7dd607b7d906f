#pragma once

#include <string_view>

namespace korvane {

/// Whether a handshake with this `Origin` header may go on. A browser lets any page connect to a loopback port, and a
/// client can write files and start programs; so of web pages, only those that this machine serves are let in.
bool is_trusted_origin(std::string_view origin);

}  // namespace korvane
