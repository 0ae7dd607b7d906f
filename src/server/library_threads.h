// The threads that keep every client's view of the script library and the online catalogue current.
#pragma once

#include "server/state.h"

namespace korvane {

/// Lists the scripts folder, then watches it for as long as the server runs. Also fetches the catalogue once, and
/// fills an empty library from it.
void start_library_threads(ServerState& server);

/// Has the folder looked at now instead of within two seconds.
void wake_scripts_thread(ServerState& server);

/// Blocks while it fetches the catalogue, which it keeps and sends to every session under this id. A fetch that is
/// under way already is waited for instead.
Result<std::vector<OnlineScript>> fetch_online_scripts(ServerState& server, RequestId id = 0);

/// The same on a thread of its own, for a client that goes on meanwhile.
void request_online_scripts(ServerState& server, RequestId id);

/// Does nothing while a synchronisation runs.
void start_script_sync(ServerState& server);

}  // namespace korvane
