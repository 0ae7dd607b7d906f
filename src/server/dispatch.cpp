/*
 * Turns a text frame into a call of the handler for its command, or into a reply that says why
 * not. Decoding gives a variant, and visiting it instantiates `run` for each command type, which
 * fixes the answers of both lists at compile time. `passes_gates` is no template: it gets these
 * answers as plain flags and adds what is known only at run time, the session's workspace and
 * whether that is busy.
 */
#include "server/dispatch.h"

#include "server/commands/handlers.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

// True when `Command` is exactly one of `Members`. The two lists below default in opposite ways: a
// new command that is named in neither runs while the workspace is busy, but is refused without
// one.
template <typename Command, typename... Members>
constexpr bool IS_AMONG = (std::is_same_v<Command, Members> || ...);

/// The commands that must not touch a workspace while it exports or applies its overlay.
template <typename Command>
constexpr bool REFUSED_WHILE_BUSY =
    IS_AMONG<Command, cmd::LoadWorkspace, cmd::SaveWorkspace, cmd::ExportCsv, cmd::AttachDevice, cmd::CloseWorkspace,
             cmd::StartCapture, cmd::StopCapture, cmd::AddDecoder, cmd::RemoveDecoder, cmd::RelaunchDecoder,
             cmd::StopDecoder, cmd::UpdateDecoder, cmd::AddPattern, cmd::UpdatePattern, cmd::RemovePattern,
             cmd::PreviewPattern, cmd::ResumePattern, cmd::SetGenerationLayout, cmd::FillGenerationChannel,
             cmd::AddBuilder, cmd::UpdateBuilder, cmd::RemoveBuilder, cmd::RebuildBuilder, cmd::AddMarker,
             cmd::MoveMarker, cmd::MoveMeasure, cmd::RemoveMarker, cmd::AddMeasure, cmd::SetMeasureKinds,
             cmd::RemoveMeasure, cmd::ClearMeasures, cmd::ClearAnnotations, cmd::StartOverlay, cmd::DiscardOverlay,
             cmd::ApplyOverlay, cmd::OverlayDraw, cmd::OverlayMoveEdge, cmd::OverlayUndo, cmd::OverlayRedo>;

/// Every command but these acts on the attached workspace.
template <typename Command>
constexpr bool NEEDS_WORKSPACE =
    !IS_AMONG<Command, cmd::OpenWorkspace, cmd::ProbeFile, cmd::LoadWorkspace, cmd::SetAutosave, cmd::DiscardAutosaves,
              cmd::FetchReport, cmd::SendReport, cmd::AcknowledgeCrashes, cmd::SetProxy, cmd::WorkspaceList,
              cmd::CloseWorkspace, cmd::Shutdown, cmd::SyncScripts, cmd::OnlineScripts, cmd::ScriptDetails,
              cmd::InstallScripts, cmd::DeleteScripts, cmd::RenameScript, cmd::DuplicateScript, cmd::ImportScript,
              cmd::ImportScriptUrl, cmd::CreateScript, cmd::OpenScriptInEditor, cmd::ScriptUsage,
              cmd::SetScriptFileAccess, cmd::SetScriptsDir, cmd::DeviceCapabilities, cmd::ListDevices,
              cmd::SetDeviceSerial, cmd::FtdiReset>;

/// False when a gate has refused the frame's command.
bool passes_gates(Session& session, std::string_view frame, bool refused_while_busy, bool needs_workspace) {
  const auto& workspace = session.workspace();
  // Only an attached workspace can be busy, so without one this gate lets everything through.
  // `CloseWorkspace` is in both lists: it is refused while busy, yet reaches its handler when
  // there is no workspace.
  if (const auto reason = workspace && refused_while_busy ? workspace->busy_reason() : std::nullopt) {
    session.reply(msg::Busy{.id = request_id(frame), .reason = std::string(*reason)});
    return false;
  }
  if (needs_workspace && !workspace) {
    session.reply(
        msg::Error{.id = request_id(frame),
                   .code = "no_workspace",
                   .message = "This command acts on a workspace; open or attach to one first with open_workspace."});
    return false;
  }
  return true;
}

}  // namespace

void dispatch(Session& session, std::string_view frame) {
  const Result<ClientMsg> decoded = decode_command(frame);
  if (!decoded) {
    // The id is read from the raw frame, as there is no decoded command to take it from.
    session.reply(msg::Error{.id = request_id(frame), .code = "bad_message", .message = decoded.error()});
    return;
  }
  const auto run = [&]<typename Command>(const Command& command) {
    if (passes_gates(session, frame, REFUSED_WHILE_BUSY<Command>, NEEDS_WORKSPACE<Command>)) handle(session, command);
  };
  // Every alternative of the variant is compiled in, so a command that no `handle` accepts fails
  // the build.
  std::visit(run, *decoded);
}

}  // namespace korvane
