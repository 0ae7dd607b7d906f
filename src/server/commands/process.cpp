// The server's process: how earlier ones ended, and ending this one.
#include <cstdlib>

#include "core/log.h"
#include "script/library/install.h"
#include "server/commands/handlers.h"
#include "server/diagnostics.h"
#include "server/state.h"

namespace korvane {

void handle(Session& session, const cmd::AcknowledgeCrashes&) {
  ServerState& server = session.server();
  acknowledge_crashes(server.logs_folder);
  server.pending_crashes.replace({});
  server.hub.send(crash_state_message(server));
}

void handle(Session&, const cmd::Shutdown&) {
  log_line("shutdown requested by a client");
  stop_downloads();          // Within a second: what is still downloading goes with the process.
  flush_console(500ms);      // However slowly the console takes lines: the log counts those that it did not take.
  std::_Exit(EXIT_SUCCESS);  // Other threads are still at work, so no static object may be destroyed.
}

}  // namespace korvane
