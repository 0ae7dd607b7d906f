// The autosave settings, and the autosaves that earlier runs have left.
#include "server/commands/handlers.h"
#include "server/state.h"

namespace korvane {
namespace {

constexpr std::chrono::seconds SHORTEST_INTERVAL = 30s;

}  // namespace

void handle(Session& session, const cmd::SetAutosave& command) {
  ServerState& server = session.server();
  // Values that are too small are raised, not refused: an interval of 10 s becomes 30 s while 45 s
  // stays, and a limit of 0 MB becomes 1 MB.
  server.autosave.replace({.enabled = command.enabled,
                           .interval = std::max(std::chrono::seconds(command.interval_s), SHORTEST_INTERVAL),
                           .max_bytes = std::max<std::uint64_t>(command.max_mb, 1) * MEBIBYTE});
  server.hub.send(autosave_state_message(server));
}

void handle(Session& session, const cmd::DiscardAutosaves&) {
  ServerState& server = session.server();
  std::error_code already_gone;
  // The list is emptied first and the old entries are then deleted from disk. A file that cannot
  // be removed is passed over.
  for (const AutosaveEntry& entry : server.recovered.replace({})) fs::remove(entry.path, already_gone);
  server.hub.send(autosave_state_message(server));
}

}  // namespace korvane
