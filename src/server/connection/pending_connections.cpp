/*
 * Moves a connection, once looked up, from the waiting set into two maps, by number and by sender.
 * `remove` changes both maps together, so the closing loops go through it.
 */
#include "server/connection/pending_connections.h"

namespace korvane {

std::vector<std::uint64_t> PendingConnections::add(std::uint64_t connection) {
  unknown_.insert(connection);
  std::vector<std::uint64_t> closed;
  make_room(closed);
  return closed;
}

std::vector<std::uint64_t> PendingConnections::know(std::uint64_t connection, const std::optional<Sender>& sender) {
  std::vector<std::uint64_t> closed;
  // The erase doubles as the test for a connection that went during its lookup, which must not be
  // counted again.
  if (unknown_.erase(connection) == 0 || !sender) return closed;
  senders_.emplace(connection, *sender);
  std::set<std::uint64_t>& own = by_sender_[*sender];
  own.insert(connection);
  // With a share of at least 1 the set never empties here, so `remove` does not erase it from
  // under `own`.
  while (own.size() > limits_.per_sender) {
    closed.push_back(*own.begin());
    remove(closed.back());
  }
  make_room(closed);
  return closed;
}

void PendingConnections::make_room(std::vector<std::uint64_t>& closed) {
  // The total may stay above the limit when only connections awaiting lookup are left.
  while (size() > limits_.in_all && !senders_.empty()) {
    closed.push_back(senders_.begin()->first);
    remove(closed.back());
  }
}

void PendingConnections::remove(std::uint64_t connection) {
  if (unknown_.erase(connection) > 0) return;
  const auto found = senders_.find(connection);
  if (found == senders_.end()) return;
  const auto own = by_sender_.find(found->second);
  own->second.erase(connection);
  if (own->second.empty()) by_sender_.erase(own);
  senders_.erase(found);
}

}  // namespace korvane
