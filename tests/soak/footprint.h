#pragma once

#include "core/result.h"
#include "support/test_server.h"

namespace korvane {

/// What a server's process holds.
struct Footprint {
  static Footprint of(TestServer& server);

  std::multiset<std::string> threads;
  std::multiset<std::string> descriptors;  ///< What each one leads to.
  /// In MiB, without mapped files. Both are 0 under a sanitizer, which keeps freed memory and a shadow of it.
  std::size_t memory = 0;
  std::size_t peak_memory = 0;
};

std::string to_string(const Footprint& footprint);

/// Closes every workspace, and waits until the server holds no more than it did at `start`. No client may be connected.
/// A failure says what is left.
Result<Footprint> wind_down(TestServer& server, const Footprint& start);

}  // namespace korvane
