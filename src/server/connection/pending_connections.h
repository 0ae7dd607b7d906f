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

/// Counts connections from the moment they are accepted, so that no sender, nor all together, hold more than a share
/// of the server. Connections are known by numbers that rise as they come; when there are too many, the oldest go.
/// Until its sender is looked up, a connection counts against all together only, and is never closed to make room:
/// it may be the server's own account's. Those of the server's own account no longer count once they are known.
class PendingConnections {
 public:
  struct Limits {
    std::size_t per_sender;
    std::size_t in_all;
    /// How many may wait for their sender to be looked up. The next accept waits while so many do.
    std::size_t unknown;
  };

  explicit PendingConnections(Limits limits) : limits_(limits) {}

  /// Counts in a connection just accepted, whose sender is not known yet, and returns the connections that must now
  /// be closed, oldest first. They no longer count.
  std::vector<std::uint64_t> add(std::uint64_t connection);
  /// Counts the connection against its sender, which is none for the server's own account: that one no longer
  /// counts. Returns the connections that must now be closed, as `add` does. Does nothing to one that has gone.
  std::vector<std::uint64_t> know(std::uint64_t connection, const std::optional<Sender>& sender);
  /// Lets a connection go, which may have gone already.
  void remove(std::uint64_t connection);

  std::size_t size() const { return unknown_.size() + senders_.size(); }
  /// Whether as many wait for their lookup as may.
  bool is_full_of_unknown() const { return unknown_.size() >= limits_.unknown; }

 private:
  /// Closes the oldest known ones while there are too many in all.
  void make_room(std::vector<std::uint64_t>& closed);

  const Limits limits_;
  std::set<std::uint64_t> unknown_;
  std::map<std::uint64_t, Sender> senders_;
  std::map<Sender, std::set<std::uint64_t>> by_sender_;
};

}  // namespace korvane
