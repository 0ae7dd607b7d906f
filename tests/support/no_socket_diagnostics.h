#pragma once

#include <functional>

namespace korvane {

/// Runs `test` on a thread of its own that the kernel refuses netlink sockets, as a sandbox may: so the kernel's socket
/// diagnostics cannot be asked, and a server that the test starts looks up accounts in the tables of /proc alone. The
/// programs that `test` starts are refused them too. False, having run nothing, where the refusal cannot be made.
[[nodiscard]] bool run_without_socket_diagnostics(const std::function<void()>& test);

}  // namespace korvane
