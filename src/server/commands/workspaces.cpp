// Opening, listing and closing workspaces.
#include "core/log.h"
#include "device/demo.h"
#include "device/family.h"
#include "server/autosave.h"
#include "server/commands/handlers.h"
#include "server/idle_memory.h"
#include "server/state.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr std::string_view UNKNOWN_MODEL_NAME = "RV60";
// Sample rate first, then memory depth, as `add_live_workspace` fills them in for a known model.
constexpr SampleSettings UNKNOWN_MODEL_SAMPLING = {250'000'000, 1'000'000};

// The registry and the caller share the workspace, which is registered before any session attaches
// to it.
std::shared_ptr<Workspace> add_workspace(ServerState& server, DeviceSource source, SampleSettings sampling) {
  auto workspace = std::make_shared<Workspace>(server.registry.new_id(), std::move(source), sampling);
  server.registry.add(workspace);
  return workspace;
}

/// The device need not be plugged in.
std::shared_ptr<Workspace> add_live_workspace(ServerState& server, const std::string& serial) {
  // Null for a serial of no known model, which then gets the fallback name and sampling. A
  // connected device's description replaces the name in either case, but never the sampling.
  const DeviceModel* model = DeviceModel::from_serial(serial);
  LiveDevice device = {.serial = serial, .model_name = std::string(model ? model->model_id : UNKNOWN_MODEL_NAME)};
  if (const auto connected = find_live_device(server, serial)) device.model_name = connected->description;
  return add_workspace(server, std::move(device),
                       model ? SampleSettings{model->max_sample_rate, model->memory_depth} : UNKNOWN_MODEL_SAMPLING);
}

void close_workspace(ServerState& server, WorkspaceId id) {
  // Taken out of the registry first, so that no later lookup by id finds a workspace that is
  // closing. The pointer held here keeps it alive for the steps below and the log line. An id that
  // is not registered, as on a second close, ends here.
  const std::shared_ptr<Workspace> workspace = server.registry.remove(id);
  if (!workspace) return;
  drop_needless_autosave(server, *workspace);
  workspace->close();
  let_go_of_recovered_autosave(server, *workspace);
  release_memory_soon();
  log_line("workspace {} closed (device {})", id, workspace->device_key());
}

}  // namespace

void handle(Session& session, const cmd::OpenWorkspace& command) {
  ServerState& server = session.server();
  // Attaching comes first, and the device is the fallback: if workspace 7 is gone, a command with
  // a device goes on to that device, and one without is told that 7 is closed. With neither given,
  // the reply carries id 0.
  if (const auto open = command.attach ? server.registry.find(*command.attach) : nullptr) {
    session.attach(open);
  } else if (!command.device) {
    session.reply(msg::WorkspaceClosed{.workspace_id = command.attach.value_or(0)});
  } else if (const auto serial = serial_in_key(*command.device)) {
    session.attach(add_live_workspace(server, *serial));
  } else if (const DemoModel* demo = demo_model(*command.device)) {
    session.attach(add_workspace(server, demo, {demo->max_sample_rate, static_cast<Sample>(demo->max_depth)}));
  }
}

void handle(Session& session, const cmd::WorkspaceList& command) {
  msg::Workspaces list = {.id = command.id};
  for (const auto& workspace : session.server().registry.all()) list.workspaces.push_back(workspace->summary());
  session.reply(list);
}

void handle(Session& session, const cmd::CloseWorkspace& command) {
  close_workspace(session.server(), command.workspace_id);
  // The session may be on another workspace, or on none, and then keeps what it has.
  if (session.workspace() && session.workspace()->id == command.workspace_id) session.release_workspace();
}

void handle(Session& session, const cmd::SetUiState& command) {
  session.workspace()->set_ui_state(command.state);
  // Storing the state and marking the workspace dirty are separate steps, and the second is taken
  // only if the command asks for it.
  if (command.mark_dirty) session.workspace()->mark_dirty();
}

void handle(Session& session, const cmd::ClearLog&) { session.workspace()->clear_log(); }

}  // namespace korvane
