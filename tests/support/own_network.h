#pragma once

#include <functional>

namespace korvane {

/// Addresses of this machine that are not loopback, as an Ethernet device's are, in the documentation ranges that
/// reach no one.
inline constexpr const char* OWN_V4 = "198.51.100.1";
inline constexpr const char* OWN_V6 = "2001:db8::1";
/// The device that has them.
inline constexpr const char* OWN_DEVICE = "own0";

/// Runs `test` on a thread of its own in a network namespace that it alone has, with loopback, and `OWN_DEVICE`, a
/// device without a wire, holding `OWN_V4` and `OWN_V6`. There any account may listen on any port. The programs that
/// `test` starts are in it too, and it ends with the thread: nothing that they send leaves it. False, having run
/// nothing, where it cannot be made: only root can. A failure to set it up ends the test.
[[nodiscard]] bool run_in_own_network(const std::function<void()>& test);

}  // namespace korvane
