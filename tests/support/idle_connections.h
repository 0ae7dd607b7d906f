#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane {

/// The refusals of connections that the console or the log tells of, one by one or as counts of a span, of those whose
/// sender's description holds `from`.
std::uint64_t refusals_in(std::string_view console, std::string_view from = "");

/// Connections to a port of 127.0.0.1 that send nothing, held by a process of their own: of `nobody` when asked for,
/// which only root can start.
class IdleConnections {
 public:
  /// Whether this process may hold them as another account.
  static bool can_be_another_account();

  /// Opens `count` connections, and returns once all are open. With `reopen`, each one that the server closes is
  /// opened again at once, so that `count` stay open on this side.
  IdleConnections(std::uint16_t port, int count, bool reopen, bool as_another_account);

  struct Outcome {
    int closed_by_server = 0;
    /// The places in the order of opening of those still open.
    std::vector<int> open;
  };

  /// Lets go of them all.
  Outcome outcome();

 private:
  std::string console() const;

  TempDir folder_;
  std::optional<ChildProcess> process_;
};

/// Processes of other accounts of this machine that connect to a port of 127.0.0.1 and reset each connection at once
/// (SO_LINGER 0), as fast as they can. Only root can start them.
class ConnectionFlood {
 public:
  /// The system accounts that may flood: those below 1000 and `nobody`, but root.
  static std::vector<std::uint32_t> other_accounts();

  /// `processes` in all, spread over the first `accounts` of `other_accounts()`. Returns once all of them connect.
  /// With `held`, each connection sends a byte and waits that long before it is reset.
  ConnectionFlood(std::uint16_t port, int accounts, int processes, std::chrono::milliseconds held = {});

  /// Stops them, and returns how many connections they made.
  std::uint64_t stop();

 private:
  TempDir folder_;
  std::deque<ChildProcess> processes_;
};

/// Processes of `nobody` that each keep `connections` cycling to a port of 127.0.0.1: connect, send a WebSocket
/// handshake, read the answer, close, and again, as fast as they can. Only root can start them.
class HandshakeFlood {
 public:
  /// Returns once all of them connect.
  HandshakeFlood(std::uint16_t port, int processes, int connections);

  /// Stops them, and returns how many handshakes they sent.
  std::uint64_t stop();

 private:
  TempDir folder_;
  std::deque<ChildProcess> processes_;
};

/// Connections that processes of `nobody` hold between sockets of their own, `count` in all, so that the kernel's
/// tables have twice as many lines. Only root can start them.
class HeldConnections {
 public:
  /// Returns once all are open.
  explicit HeldConnections(int count);

 private:
  TempDir folder_;
  std::deque<ChildProcess> processes_;
};

}  // namespace korvane
