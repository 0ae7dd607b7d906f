/*
 * Writes unsaved work to one file per workspace and deletes such files once they have no more use.
 * A recurring chore starts a pass on the blocking pool, and the pass goes through the registered
 * workspaces in turn. After a successful write the workspace lets go of the autosave it was
 * recovered from, and its own new file is then checked again in case it was saved or closed
 * meanwhile. `server.recovering` maps workspace ids to recovered files, and its lock is held while
 * an entry is added or taken out and while the file is deleted.
 */
#include "server/autosave.h"

#include "core/files.h"
#include "core/list_folder.h"
#include "core/panic.h"
#include "core/path_turn.h"
#include "core/text.h"
#include "core/thread_pool.h"
#include "server/state.h"
#include "workspace/files/opening.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr auto TICK = 5s;

// A file that does not open, or whose time or size cannot be read, gives nothing, which leaves it
// out of the scan.
std::optional<AutosaveEntry> describe_autosave(const Path& path) {
  const Result<OpenedWorkspaceFile> opened = open_workspace_file(path);
  if (!opened) return std::nullopt;
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return AutosaveEntry{.path = to_utf8_lossy(path.native()),
                       .device_name = opened->origin.device_name,
                       .saved_at = format_local_time("%Y-%m-%d %H:%M", fs::file_time_type::clock::to_sys(written)),
                       .bytes = size};
}

IoResult<> write_autosave(Workspace& workspace, const Path& path) {
  TRY(create_folder(path.parent_path()));
  return workspace.autosave(path);
}

void autosave_if_needed(ServerState& server, Workspace& workspace, std::uint64_t max_bytes) {
  if (workspace.load_gate.is_loading() || !workspace.file_state().dirty || workspace.is_capturing()) return;
  // A size equal to the limit still passes. The log divides both numbers down to whole MB, so they
  // can read the same although one is larger.
  if (const std::uint64_t size = workspace.capture_size_bytes(); size > max_bytes) {
    return workspace.log("autosave skipped: {} MB of data exceeds the {} MB limit", size / MEBIBYTE,
                         max_bytes / MEBIBYTE);
  }
  const Path path = autosave_path(server.autosave_folder, workspace.id);
  if (const IoResult<> written = write_autosave(workspace, path)) {
    workspace.log("autosaved to {}", path.string());
    // Its work is in its own autosave now.
    let_go_of_recovered_autosave(server, workspace);
  } else {
    workspace.log("autosave failed: {}", written.error().text);
  }
  // It may have been saved or closed meanwhile, when there was nothing to delete yet.
  drop_needless_autosave(server, workspace);
}

}  // namespace

std::vector<AutosaveEntry> scan_autosaves(const Path& folder) {
  std::vector<AutosaveEntry> entries;
  for (const Path& path : list_folder(folder)) {
    if (path.extension() != ".korv") continue;
    run_guarded([&] {
      if (auto entry = describe_autosave(path)) entries.push_back(*std::move(entry));
    });
  }
  // The time is text of fixed width from year to minute, so text order is time order: 09:59 comes
  // before 10:00 of the same day. Entries of the same minute go by path.
  std::ranges::sort(entries, {}, [](const AutosaveEntry& entry) { return std::tie(entry.saved_at, entry.path); });
  return entries;
}

void schedule_autosaves(ServerState& server) {
  // Shared by the chore and the pass, which may run on another thread; hence the atomic flag.
  // `last_pass` starts at the present, so the first pass waits a full interval.
  struct Schedule {
    Clock::time_point last_pass = Clock::now();
    std::atomic<bool> passing = false;
  };
  const auto schedule = std::make_shared<Schedule>();
  const auto pass = [&server, schedule] {
    autosave_pass(server);
    schedule->passing = false;
  };
  server.chores.add(
      [&server, schedule, pass] {
        // Read anew at each tick, so changed settings count from the next one.
        const AutosaveSettings settings = server.autosave.copy();
        const bool due = settings.enabled && Clock::now() - schedule->last_pass >= settings.interval;
        // A pass writes whole workspaces, which the other chores are not to wait for; it runs here only where the
        // system starts no thread for it.
        if (due && !schedule->passing.exchange(true)) {
          // The interval runs from the start of a pass, and a tick that finds one running leaves
          // this time alone. With an interval of 30 s and a pass of 42 s, the ticks at 30, 35 and
          // 40 s start nothing and the one at 45 s does.
          schedule->last_pass = Clock::now();
          if (!blocking_pool().run(pass)) pass();
        }
        return Clock::now() + TICK;
      },
      Clock::now() + TICK);
}

void autosave_pass(ServerState& server) {
  const std::uint64_t max_bytes = server.autosave.copy().max_bytes;
  for (const std::shared_ptr<Workspace>& workspace : server.registry.all()) {
    run_guarded([&] { autosave_if_needed(server, *workspace, max_bytes); });
  }
}

void drop_needless_autosave(const ServerState& server, const Workspace& workspace) {
  const FileState file = workspace.file_state();
  if (file.dirty && server.registry.find(workspace.id)) return;
  const Path path = autosave_path(server.autosave_folder, workspace.id);
  std::error_code never_autosaved;
  // `equivalent` compares the files themselves, so another spelling of the path or a link still
  // matches. If it fails, as when there is no autosave, it gives false, and removing a missing
  // file does nothing.
  const bool saved_there = file.path && fs::equivalent(*file.path, path, never_autosaved);
  if (!saved_there) fs::remove(path, never_autosaved);
}

bool is_autosave(const ServerState& server, const Path& path) {
  // For a folder `/a/auto`, `/a/auto/ws-1.korv` gives `ws-1.korv` and is inside, while `/a/b.korv`
  // gives `../b.korv` and is not.
  const Path inside = resolved_path(path).lexically_relative(resolved_path(server.autosave_folder));
  return !inside.empty() && *inside.begin() != "..";
}

bool keep_recovered_autosave(ServerState& server, const Workspace& workspace, const Path& path) {
  // Stored resolved, so that two workspaces recovered from one file by different paths compare
  // equal when either lets go of it.
  Path file = resolved_path(path);
  const auto recovering = server.recovering.lock();
  // Asked under the lock: a close either comes first, or finds the file kept and lets go of it.
  if (workspace.is_closed()) return false;
  (*recovering)[workspace.id] = std::move(file);
  return true;
}

void stop_offering_autosave(ServerState& server, const Path& path) {
  const Path file = resolved_path(path);
  std::erase_if(*server.recovered.lock(),
                [&](const AutosaveEntry& entry) { return resolved_path(entry.path) == file; });
  server.hub.send(autosave_state_message(server));
}

void let_go_of_recovered_autosave(ServerState& server, const Workspace& workspace) {
  const std::optional<Path> saved_to = workspace.file_state().path;
  const auto recovering = server.recovering.lock();
  // Taking the entry out first means that the search below meets only other workspaces, and that a
  // second call finds nothing to do.
  const auto kept = recovering->extract(workspace.id);
  if (!kept) return;
  const Path& file = kept.mapped();
  if (std::ranges::any_of(*recovering, [&](const auto& other) { return other.second == file; })) return;
  std::error_code already_gone;
  if (saved_to && fs::equivalent(*saved_to, file, already_gone)) return;
  // Still under the lock, so that a workspace recovered from it meanwhile is not left without it.
  fs::remove(file, already_gone);
}

}  // namespace korvane
