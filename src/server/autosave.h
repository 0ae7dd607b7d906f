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

/// Runs a pass whenever the settings say that one is due.
[[noreturn]] void autosave_loop(ServerState& server);
/// Autosaves each workspace that needs it, one after the other. All it has to say goes to their logs.
void autosave_pass(ServerState& server);

/// Deletes the workspace's autosave if it has one and no more use for it: it is closed, or has no unsaved changes.
void drop_needless_autosave(const ServerState& server, const Workspace& workspace);

/// Whether the path leads into the autosave folder, by whatever way.
bool is_autosave(const ServerState& server, const Path& path);
/// Deletes an autosave that has been loaded, and takes it off every client's list.
void drop_recovered_autosave(ServerState& server, const Path& path);

}  // namespace korvane
