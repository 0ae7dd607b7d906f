#pragma once

#include <map>
#include <optional>

#include "soak/connection.h"
#include "soak/vocabulary.h"

namespace korvane {

/// How often each kind of thing happened: "commands", "marker_added", "io_done save", "state done".
using Tally = std::map<std::string, std::size_t>;

/// A client that wanders among a few shared workspaces, sends them anything, and now and then drops its connection.
/// It belongs to one thread.
class RandomClient {
 public:
  RandomClient(const SocketAddress& server, const Vocabulary& vocabulary, std::uint64_t seed)
      : server_(server), vocabulary_(vocabulary), dice_(seed) {}

  /// Sends a few commands without waiting in between. Panics when the server does not get through them.
  void take_turn();

  const Tally& tally() const { return tally_; }

 private:
  std::vector<std::string> next_frames();
  void note(const Json& message);
  void drop_connection(std::span<const std::string> last_frames);

  const SocketAddress server_;
  const Vocabulary& vocabulary_;
  Dice dice_;
  std::optional<Connection> connection_;
  json::Array open_ids_;
  Json attached_id_;
  Tally tally_;
};

}  // namespace korvane
