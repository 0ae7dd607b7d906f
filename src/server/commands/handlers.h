// The handler of every command, under the name of the file that defines it. A handler runs on its session's thread,
// after the gates of "dispatch.cpp" have let the command through.
#pragma once

#include "protocol/client_msg.h"
#include "server/session.h"

namespace korvane {

// workspaces.cpp
void handle(Session& session, const cmd::OpenWorkspace& command);
// The overload is picked by the command's type, so each new command needs a declaration of its own
// here. Commands come by const reference; work that outlives the call must take a copy, as the
// firmware update does.
void handle(Session& session, const cmd::WorkspaceList& command);
void handle(Session& session, const cmd::CloseWorkspace& command);
void handle(Session& session, const cmd::SetUiState& command);
void handle(Session& session, const cmd::ClearLog& command);

// capture.cpp
void handle(Session& session, const cmd::StartCapture& command);
void handle(Session& session, const cmd::StopCapture& command);
void handle(Session& session, const cmd::DeviceCapabilities& command);
void handle(Session& session, const cmd::DeviceInfo& command);

// views.cpp
void handle(Session& session, const cmd::Tile& command);
void handle(Session& session, const cmd::NextTransition& command);
void handle(Session& session, const cmd::Transitions& command);
void handle(Session& session, const cmd::DetectBaud& command);

// process.cpp
void handle(Session& session, const cmd::AcknowledgeCrashes& command);
// Does not return: the process ends inside it, without running destructors.
void handle(Session& session, const cmd::Shutdown& command);

// devices.cpp
void handle(Session& session, const cmd::ListDevices& command);
// Answers under the request id in every case, with an error if the check panics.
void handle(Session& session, const cmd::FirmwareStatus& command);
// Returns once the update is started. A refusal or a failed start goes to the whole workspace as
// FirmwareDone, not to the asking session alone.
void handle(Session& session, const cmd::UpdateFirmware& command);

// production.cpp
void handle(Session& session, const cmd::SetDeviceSerial& command);
// Like the setting of a serial, refused while a workspace on the same device is capturing or
// updating its firmware.
void handle(Session& session, const cmd::FtdiReset& command);

// files.cpp
void handle(Session& session, const cmd::ProbeFile& command);
// Attaches the session to a new workspace before its contents are restored. A file that cannot be
// opened is answered with IoDone and leaves the session where it was.
void handle(Session& session, const cmd::LoadWorkspace& command);
// The autosave clean-up is handed over as a callback, so it is not done when this returns.
void handle(Session& session, const cmd::SaveWorkspace& command);
void handle(Session& session, const cmd::ExportCsv& command);
// May be called without a workspace.
void handle(Session& session, const cmd::CancelIo& command);
// The session stays on its own workspace; the reply names the copy.
void handle(Session& session, const cmd::DuplicateWorkspace& command);
// Needs the serial of a device that is connected now; otherwise it does nothing.
void handle(Session& session, const cmd::AttachDevice& command);

// autosave.cpp
void handle(Session& session, const cmd::SetAutosave& command);
void handle(Session& session, const cmd::DiscardAutosaves& command);

// reports.cpp
void handle(Session& session, const cmd::FetchReport& command);
// Sends on the session's thread and waits for the outcome, so later commands of the session wait
// too.
void handle(Session& session, const cmd::SendReport& command);

// catalogue.cpp
void handle(Session& session, const cmd::SetProxy& command);
void handle(Session& session, const cmd::SyncScripts& command);
void handle(Session& session, const cmd::OnlineScripts& command);
void handle(Session& session, const cmd::ScriptDetails& command);
void handle(Session& session, const cmd::InstallScripts& command);
void handle(Session& session, const cmd::ImportScriptUrl& command);

// scripts.cpp
void handle(Session& session, const cmd::DeleteScripts& command);
void handle(Session& session, const cmd::RenameScript& command);
void handle(Session& session, const cmd::DuplicateScript& command);
void handle(Session& session, const cmd::ImportScript& command);
void handle(Session& session, const cmd::CreateScript& command);
void handle(Session& session, const cmd::OpenScriptInEditor& command);
void handle(Session& session, const cmd::ScriptUsage& command);
void handle(Session& session, const cmd::SetScriptFileAccess& command);
void handle(Session& session, const cmd::SetScriptsDir& command);

// decoders.cpp
void handle(Session& session, const cmd::ScriptGui& command);
// Answers with the instance's name or an error, and publishes the decoders only on success.
void handle(Session& session, const cmd::AddDecoder& command);
// Has no result message; the published list shows the outcome.
void handle(Session& session, const cmd::RemoveDecoder& command);
// Like stopping, passes the id on and neither replies nor publishes here.
void handle(Session& session, const cmd::RelaunchDecoder& command);
void handle(Session& session, const cmd::StopDecoder& command);
// An unknown id is answered with a settings failure under the request id.
void handle(Session& session, const cmd::DecoderConfig& command);
// Answers with the same message as adding does, and leaves the instance under the id it had.
void handle(Session& session, const cmd::UpdateDecoder& command);

// decoded.cpp
void handle(Session& session, const cmd::VacTile& command);
// Not a binary reply, unlike the tile of the same data.
void handle(Session& session, const cmd::Vacs& command);
void handle(Session& session, const cmd::Items& command);
void handle(Session& session, const cmd::HexPage& command);
void handle(Session& session, const cmd::PacketPage& command);
void handle(Session& session, const cmd::PacketGroups& command);
void handle(Session& session, const cmd::ItemsPage& command);
void handle(Session& session, const cmd::HexPageMerged& command);
void handle(Session& session, const cmd::HexFind& command);

// pattern.cpp
void handle(Session& session, const cmd::PatternGui& command);
// Takes the place of the pattern generator that the workspace has, if any, since there is at most
// one.
void handle(Session& session, const cmd::AddPattern& command);
void handle(Session& session, const cmd::PatternConfig& command);
// Needs an existing generator, whose script file it loads again with new values.
void handle(Session& session, const cmd::UpdatePattern& command);
void handle(Session& session, const cmd::RemovePattern& command);
// Publishes the generator's state instead of replying, as do removing it and setting generation on
// trigger.
void handle(Session& session, const cmd::SetPatternEnabled& command);
// Neither replies nor publishes here; resuming is the same.
void handle(Session& session, const cmd::PreviewPattern& command);
void handle(Session& session, const cmd::ResumePattern& command);
void handle(Session& session, const cmd::SetGenerateOnTrigger& command);

// generation.cpp
void handle(Session& session, const cmd::SetGenerationLayout& command);
// Silent on success; only a failure is answered.
void handle(Session& session, const cmd::FillGenerationChannel& command);
void handle(Session& session, const cmd::BuilderGui& command);
void handle(Session& session, const cmd::AddBuilder& command);
void handle(Session& session, const cmd::BuilderConfig& command);
// Keeps the instance's script file and replaces its values.
void handle(Session& session, const cmd::UpdateBuilder& command);
void handle(Session& session, const cmd::RemoveBuilder& command);
void handle(Session& session, const cmd::RebuildBuilder& command);

// annotations.cpp
void handle(Session& session, const cmd::AddMarker& command);
void handle(Session& session, const cmd::MoveMarker& command);
void handle(Session& session, const cmd::MoveMeasure& command);
void handle(Session& session, const cmd::RemoveMarker& command);
void handle(Session& session, const cmd::AddMeasure& command);
void handle(Session& session, const cmd::SetMeasureKinds& command);
void handle(Session& session, const cmd::RemoveMeasure& command);
void handle(Session& session, const cmd::ClearMeasures& command);
void handle(Session& session, const cmd::ClearAnnotations& command);

// overlay.cpp
void handle(Session& session, const cmd::StartOverlay& command);
// Gives no answer, while starting and applying an overlay answer Busy when refused.
void handle(Session& session, const cmd::DiscardOverlay& command);
void handle(Session& session, const cmd::ApplyOverlay& command);
// A level that cannot be parsed makes the whole command a no-op.
void handle(Session& session, const cmd::OverlayDraw& command);
void handle(Session& session, const cmd::OverlayMoveEdge& command);
void handle(Session& session, const cmd::OverlayUndo& command);
void handle(Session& session, const cmd::OverlayRedo& command);

}  // namespace korvane
