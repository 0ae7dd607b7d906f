// Opening, saving, exporting and copying workspaces, and giving one that came from a file a device.
#include "core/scope_exit.h"
#include "core/thread_pool.h"
#include "server/attachment.h"
#include "server/autosave.h"
#include "server/commands/handlers.h"
#include "server/live_devices.h"
#include "server/state.h"
#include "workspace/export/export.h"
#include "workspace/files/opening.h"
#include "workspace/files/restore.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

// Describes the file without making a workspace from it. The device fields are those of the file's
// origin, whether or not that device is connected now.
msg::FileInfo probe_file(const cmd::ProbeFile& command) {
  const Result<OpenedWorkspaceFile> file = open_workspace_file(command.path);
  if (!file) return {.id = command.id, .error = file.error()};
  return {.id = command.id,
          .device = file->origin.device_key,
          .device_name = file->origin.device_name,
          .channels = static_cast<std::uint32_t>(file->origin.channels.size()),
          .sample_rate = file->sample_rate,
          .requested_samples = file->total_samples};
}

// A connected device that matches the file's origin becomes the source; without one the workspace
// keeps the origin as its source. The sample settings come from the file in both cases.
std::shared_ptr<Workspace> workspace_for(ServerState& server, const OpenedWorkspaceFile& file) {
  DeviceSource source = file.origin;
  if (const auto device = find_own_device(server, file.origin)) source = *device;
  return std::make_shared<Workspace>(server.registry.new_id(), std::move(source),
                                     SampleSettings{file.sample_rate, file.total_samples});
}

// Runs on the blocking pool, after the handler has closed the load gate. The restore comes first,
// then the opening of the gate, then the device, and last the end of the autosave's offer.
void load_and_finish(ServerState& server, const std::shared_ptr<Workspace>& workspace, const Path& path,
                     const std::stop_token& cancel, const std::shared_ptr<MemoryReservation>& memory) {
  // Set inside the job and read after `run_io` has returned. It becomes true only for an autosave
  // that leaves the workspace without a path and that could be kept.
  bool recovered = false;
  const bool loaded = workspace->run_io("load", path, [&]() -> IoResult<> {
    bool restored = false;
    // Opens the gate on every way out of the lambda, the early return of TRY included, and reports
    // `restored` as it stands at that moment. `restored` has to be declared first, so that it
    // still exists when this runs.
    const ScopeExit open_gate([&] { workspace->load_gate.end_load(restored); });
    const bool from_autosave = is_autosave(server, path);
    // The reservation made when the file was opened moves into the restore; a file without one
    // passes an empty reservation.
    TRY(restore_workspace(*workspace, path, server.scripts_folder, !from_autosave, cancel,
                          memory ? std::move(*memory) : MemoryReservation()));
    restored = true;
    // An import keeps its path wherever it lies. The autosave is kept before the gate lets a waiting save let go of it.
    recovered = from_autosave && !workspace->file_state().path && keep_recovered_autosave(server, *workspace, path);
    return {};
  });
  // A failed load gets no device, and its autosave stays on offer.
  if (!loaded) return;
  attach_or_offer_device(server, workspace);
  if (recovered) stop_offering_autosave(server, path);
}

}  // namespace

void handle(Session& session, const cmd::ProbeFile& command) {
  session.reply_from([&] { return probe_file(command); },
                     msg::FileInfo{.id = command.id, .error = "the probe panicked; see the server output"});
}

void handle(Session& session, const cmd::LoadWorkspace& command) {
  // Starts out as a failure, which is what remains if the opening panics before it can assign a
  // result.
  Result<OpenedWorkspaceFile> file = fail("the load panicked; see the server output");
  run_guarded([&] { file = open_workspace_to_load(command.path); });
  if (!file) {
    session.reply(msg::IoDone{.op = "load", .path = command.path, .error = file.error()});
    return;
  }

  ServerState& server = session.server();
  const std::shared_ptr<Workspace> workspace = workspace_for(server, *file);
  // Made before the gate closes, so that a load that cannot start is answered with no more memory than that takes.
  const Path path = command.path;
  // Also a failure from the start, so that a panic while the job is being queued still has an
  // error to report.
  IoResult<> refused = std::unexpected(IoFailure("the load panicked; see the server output"));
  // Closed before the workspace is registered or attached, so that no client can reach it through
  // an open gate and save it while it is still empty.
  workspace->load_gate.begin_load();
  // However the attaching ends, the load must run, or be answered: saves wait for it.
  const ScopeExit start_load([&, cancel = workspace->archive_token()] {
    // Runs when the handler is left, after the registering and attaching below or when one of them
    // throws. The cancel token, though, was taken when the guard was made, before any client could
    // reach the workspace.
    run_guarded([&] {
      const Result<void> started = blocking_pool().run([&server, workspace, path, cancel, memory = file->memory] {
        load_and_finish(server, workspace, path, cancel, memory);
      });
      refused = started ? IoResult<>() : std::unexpected(IoFailure(started.error()));
    });
    // An IoResult is true on success, so in spite of the name this returns when the job was
    // queued; `load_and_finish` then opens the gate. Otherwise the two lines below must open it
    // and give the answer.
    if (refused) return;
    workspace->load_gate.end_load(false);
    workspace->finish_io("load", path, refused);
  });
  server.registry.add(workspace);
  session.attach(workspace);
}

void handle(Session& session, const cmd::SaveWorkspace& command) {
  const std::shared_ptr<Workspace>& workspace = session.workspace();
  // Set before the save starts, so that the save can include it. A command without a UI state
  // leaves the earlier one in place.
  if (command.ui_state) workspace->set_ui_state(*command.ui_state);
  // The callback holds the workspace by shared pointer, so the workspace lives until the autosaves
  // have been dealt with, even if the session has moved on.
  workspace->start_save(command.path, [&server = session.server(), workspace] {
    drop_needless_autosave(server, *workspace);
    let_go_of_recovered_autosave(server, *workspace);
  });
}

void handle(Session& session, const cmd::ExportCsv& command) {
  start_csv_export(session.workspace(), command.path, command.options);
}

void handle(Session& session, const cmd::CancelIo&) {
  // The one handler here that allows for a session without a workspace: there is nothing to cancel
  // then.
  if (session.workspace()) session.workspace()->cancel_io();
}

void handle(Session& session, const cmd::DuplicateWorkspace& command) {
  Registry& registry = session.server().registry;
  const std::shared_ptr<Workspace> copy = session.workspace()->duplicate(registry.new_id());
  // Registered before its id is sent, so a client can open the copy as soon as it has the reply.
  registry.add(copy);
  session.reply(msg::WorkspaceDuplicated{.id = command.id, .workspace_id = copy->id});
}

void handle(Session& session, const cmd::AttachDevice& command) {
  const std::optional<HwDeviceRow> row = find_live_device(session.server(), command.serial);
  // A serial that is not among the live devices changes nothing and gets no answer.
  if (!row) return;
  session.workspace()->attach_device({row->serial, row->description});
  // Comes after the attaching, so that the binding noted is the new one.
  note_device_binding(session.server(), session.workspace());
}

}  // namespace korvane
