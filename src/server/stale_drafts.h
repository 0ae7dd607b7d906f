// What writers that were killed leave in the server's own folders.
#pragma once

namespace korvane {

struct ServerState;

/// Removes the drafts in the autosave folder and the script library, which a writer leaves only when it is killed.
/// Called at start, before anything writes there: as one server runs at a time, none of them is still being written.
/// Drafts beside the user's own files, of saves and exports, stay where they are.
void remove_stale_drafts(const ServerState& server);

}  // namespace korvane
