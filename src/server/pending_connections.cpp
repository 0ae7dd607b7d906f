/*
 * Keeps each waiting connection in two maps, by number and by sender, which change together.
 * Adding one enforces the sender's limit first and the total after it; numbers rise, so the first
 * entry is the oldest.
 */
#include "server/pending_connections.h"

namespace korvane {

std::vector<std::uint64_t> PendingConnections::add(std::uint64_t connection, const Sender& sender) {
  senders_.emplace(connection, sender);
  std::set<std::uint64_t>& own = by_sender_[sender];
  own.insert(connection);
  std::vector<std::uint64_t> closed;
  while (own.size() > limits_.per_sender) {
    closed.push_back(*own.begin());
    remove(closed.back());
  }
  while (senders_.size() > limits_.in_all) {
    closed.push_back(senders_.begin()->first);
    remove(closed.back());
  }
  return closed;
}

void PendingConnections::remove(std::uint64_t connection) {
  const auto found = senders_.find(connection);
  if (found == senders_.end()) return;
  const auto own = by_sender_.find(found->second);
  own->second.erase(connection);
  // Senders without connections are dropped, so the map does not grow with everyone who ever
  // connected.
  if (own->second.empty()) by_sender_.erase(own);
  senders_.erase(found);
}

}  // namespace korvane
