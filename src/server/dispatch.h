#pragma once

#include <string_view>

namespace korvane {

class Session;

/// Decodes a client's text frame, passes the command through the gates and runs its handler.
void dispatch(Session& session, std::string_view frame);

}  // namespace korvane
