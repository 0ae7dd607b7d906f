// The connections that have not finished their handshake, and how many of them each sender may have.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace korvane {

/// Whom a connection counts against: an account of this machine where its peer's was looked up and found, else its
/// peer's address.
struct Sender {
  std::optional<std::uint32_t> account;
  std::array<std::uint8_t, 16> address{};

  auto operator<=>(const Sender&) const = default;
};

/// Counts connections by their sender, so that no sender, nor all together, hold more than a share of the server.
/// Connections are known by numbers that rise as they come; when there are too many, the oldest go.
class PendingConnections {
 public:
  struct Limits {
    std::size_t per_sender;
    std::size_t in_all;
  };

  explicit PendingConnections(Limits limits) : limits_(limits) {}

  /// Counts a new connection in, and returns the connections that must now be closed, oldest first. They no longer
  /// count.
  std::vector<std::uint64_t> add(std::uint64_t connection, const Sender& sender);
  /// Lets a connection go, which may have gone already.
  void remove(std::uint64_t connection);

  std::size_t size() const { return senders_.size(); }

 private:
  const Limits limits_;
  std::map<std::uint64_t, Sender> senders_;
  std::map<Sender, std::set<std::uint64_t>> by_sender_;
};

}  // namespace korvane
