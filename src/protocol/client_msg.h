// Every command as one type, and how a client's frame becomes one. Only the dispatch and the declarations of the
// handlers need this header; other code includes its topic's.
#pragma once

#include <variant>

#include "core/result.h"
#include "protocol/annotations.h"
#include "protocol/capabilities.h"
#include "protocol/capture.h"
#include "protocol/decoded.h"
#include "protocol/decoders.h"
#include "protocol/devices.h"
#include "protocol/files.h"
#include "protocol/generation.h"
#include "protocol/overlay.h"
#include "protocol/pattern.h"
#include "protocol/reports.h"
#include "protocol/scripts.h"
#include "protocol/session.h"
#include "protocol/settings.h"
#include "protocol/views.h"
#include "protocol/workspaces.h"

namespace korvane {

/// The order is part of the protocol: the failure text for an unknown command lists the names in it.
using ClientMsg = std::variant<
    cmd::OpenWorkspace, cmd::ProbeFile, cmd::LoadWorkspace, cmd::SaveWorkspace, cmd::ExportCsv, cmd::CancelIo,
    cmd::DuplicateWorkspace, cmd::SetUiState, cmd::AttachDevice, cmd::DeviceInfo, cmd::FirmwareStatus,
    cmd::UpdateFirmware, cmd::SetAutosave, cmd::DiscardAutosaves, cmd::FetchReport, cmd::SendReport,
    cmd::AcknowledgeCrashes, cmd::SetProxy, cmd::WorkspaceList, cmd::ClearLog, cmd::CloseWorkspace, cmd::Shutdown,
    cmd::StartCapture, cmd::StopCapture, cmd::Tile, cmd::VacTile, cmd::Vacs, cmd::NextTransition, cmd::SyncScripts,
    cmd::OnlineScripts, cmd::ScriptDetails, cmd::InstallScripts, cmd::DeleteScripts, cmd::RenameScript,
    cmd::DuplicateScript, cmd::ImportScript, cmd::ImportScriptUrl, cmd::CreateScript, cmd::OpenScriptInEditor,
    cmd::ScriptUsage, cmd::SetScriptFileAccess, cmd::SetScriptsDir, cmd::ScriptGui, cmd::AddDecoder, cmd::RemoveDecoder,
    cmd::RelaunchDecoder, cmd::StopDecoder, cmd::DecoderConfig, cmd::UpdateDecoder, cmd::PatternGui, cmd::AddPattern,
    cmd::PatternConfig, cmd::UpdatePattern, cmd::RemovePattern, cmd::SetPatternEnabled, cmd::PreviewPattern,
    cmd::ResumePattern, cmd::SetGenerateOnTrigger, cmd::SetGenerationLayout, cmd::FillGenerationChannel,
    cmd::BuilderGui, cmd::AddBuilder, cmd::BuilderConfig, cmd::UpdateBuilder, cmd::RemoveBuilder, cmd::RebuildBuilder,
    cmd::DetectBaud, cmd::Items, cmd::HexPage, cmd::PacketPage, cmd::PacketGroups, cmd::ItemsPage, cmd::HexPageMerged,
    cmd::HexFind, cmd::AddMarker, cmd::MoveMarker, cmd::MoveMeasure, cmd::RemoveMarker, cmd::AddMeasure,
    cmd::SetMeasureKinds, cmd::RemoveMeasure, cmd::ClearMeasures, cmd::ClearAnnotations, cmd::StartOverlay,
    cmd::DiscardOverlay, cmd::ApplyOverlay, cmd::OverlayDraw, cmd::OverlayMoveEdge, cmd::OverlayUndo, cmd::OverlayRedo,
    cmd::Transitions, cmd::DeviceCapabilities, cmd::ListDevices, cmd::SetDeviceSerial, cmd::FtdiReset>;

/// The command in a text frame. A failure is the "message" of the `error` that answers the frame.
Result<ClientMsg> decode_command(std::string_view frame);

/// The frame that a client would send for the command, with every field given.
std::string encode_command(ClientMsg command);

/// The "id" of a frame that is a JSON object, whether or not it holds a command.
std::optional<RequestId> request_id(std::string_view frame);
/// The "id" of a frame of which only the beginning may be at hand, read without taking memory: for a message that
/// found none. None where the object's own "id" is not a whole number in those bytes.
std::optional<RequestId> request_id_in_part(std::string_view beginning) noexcept;

}  // namespace korvane
