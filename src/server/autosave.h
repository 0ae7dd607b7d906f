// Each workspace with unsaved changes is written to a file of its own from time to time, for the next run to offer.
#pragma once

#include <vector>

#include "core/path.h"
#include "protocol/settings.h"

namespace korvane {

struct ServerState;
class Workspace;

/// The autosaves in the folder that can be opened, oldest first.
std::vector<AutosaveEntry> scan_autosaves(const Path& folder);

/// Has a pass run whenever the settings say that one is due, one at a time: the server's chores look every 5 s.
void schedule_autosaves(ServerState& server);
/// Autosaves each workspace that needs it, one after the other. All it has to say goes to their logs.
void autosave_pass(ServerState& server);

/// Deletes the workspace's autosave if it has one and no more use for it: it is closed, or has no unsaved changes.
void drop_needless_autosave(const ServerState& server, const Workspace& workspace);

/// Whether the path leads into the autosave folder, by whatever way.
bool is_autosave(const ServerState& server, const Path& path);
/// Keeps the autosave that the workspace has just been recovered from, which may be the only copy of that work, until
/// the workspace lets go of it. Returns false for a workspace that was closed meanwhile, which has recovered nothing.
bool keep_recovered_autosave(ServerState& server, const Workspace& workspace, const Path& path);
/// Takes a recovered autosave off every client's list.
void stop_offering_autosave(ServerState& server, const Path& path);
/// For a workspace whose work is now saved elsewhere, or no longer wanted: deletes the autosave that it was recovered
/// from, unless another workspace was recovered from it too or it is where this one was saved.
void let_go_of_recovered_autosave(ServerState& server, const Workspace& workspace);

}  // namespace korvane
