// Opening, listing and closing workspaces, and the log and view state that each keeps.
#pragma once

#include "protocol/channel.h"
#include "protocol/message.h"
#include "protocol/session.h"

namespace korvane {

/// One open workspace.
struct WorkspaceSummary {
  std::uint64_t workspace_id = 0;
  std::string device;  ///< The device key.
  std::string device_name;
  std::string state;  ///< As in the `state` message.
  Sample last_sample = 0;
  std::uint64_t sample_rate = 0;
  Sample requested_samples = 0;
  std::uint32_t decoders = 0;  ///< The number of decoder instances.
  std::uint32_t clients = 0;   ///< The number of attached sessions.
  bool capturing = false;
};
KORVANE_RECORD(WorkspaceSummary, workspace_id, device, device_name, state, last_sample, sample_rate, requested_samples,
               decoders, clients, capturing);

namespace cmd {

/// Attaches the session to an open workspace, or opens one for a device. Answered with `hello`.
struct OpenWorkspace {
  std::optional<std::string> device;    ///< "hw:" and a serial number, or the id of a demo model.
  std::optional<std::uint64_t> attach;  ///< The id of an open workspace; it goes before `device`.
};
KORVANE_RECORD(OpenWorkspace, defaulted(device), defaulted(attach));

/// Copies the workspace. Answered with `workspace_duplicated`.
struct DuplicateWorkspace {
  RequestId id = 0;
};
KORVANE_RECORD(DuplicateWorkspace, id);

/// Stores the client's view state with the workspace.
struct SetUiState {
  std::string state;        ///< Opaque to the server.
  bool mark_dirty = false;  ///< Counts as an unsaved change.
};
KORVANE_RECORD(SetUiState, state, defaulted(mark_dirty));

/// Answered with `workspaces`.
struct WorkspaceList {
  RequestId id = 0;
};
KORVANE_RECORD(WorkspaceList, id);

/// Empties the workspace's log.
struct ClearLog {};
KORVANE_RECORD(ClearLog);

/// Closes any open workspace, not only the session's own. Its other clients get `workspace_closed`; the sender gets no
/// answer, and has no workspace afterwards if it was its own.
struct CloseWorkspace {
  std::uint64_t workspace_id = 0;
};
KORVANE_RECORD(CloseWorkspace, workspace_id);

}  // namespace cmd

namespace msg {

/// The first message to a session that opens or attaches a workspace. The workspace's whole state follows.
struct Hello {
  std::uint32_t protocol = PROTOCOL_VERSION;
  std::uint64_t workspace_id = 0;
  std::string device_name;
  std::uint64_t sample_rate = 0;
  Sample requested_samples = 0;
  std::vector<ChannelDesc> channels;
  std::string state;  ///< As in the `state` message.
  Sample last_sample = 0;
  std::uint64_t data_gen = 0;  ///< Changes whenever the samples are replaced.
};
KORVANE_MESSAGE(Hello, protocol, workspace_id, device_name, sample_rate, requested_samples, channels, state,
                last_sample, data_gen);

/// Answers `duplicate_workspace`.
struct WorkspaceDuplicated {
  RequestId id = 0;
  std::uint64_t workspace_id = 0;  ///< Of the copy.
};
KORVANE_MESSAGE(WorkspaceDuplicated, id, workspace_id);

/// The view state that a client stored with the workspace.
struct UiState {
  std::string state;
};
KORVANE_MESSAGE(UiState, state);

/// Answers `workspace_list`.
struct Workspaces {
  RequestId id = 0;
  std::vector<WorkspaceSummary> workspaces;  ///< By ascending id.
};
KORVANE_MESSAGE(Workspaces, id, workspaces);

/// The workspace was closed, or the one to attach to is not open.
struct WorkspaceClosed {
  std::uint64_t workspace_id = 0;
};
KORVANE_MESSAGE(WorkspaceClosed, workspace_id);

/// A new line of the workspace's log.
struct Log {
  std::string line;  ///< "[HH:MM:SS] " and the text, on one line as the server's log writes it.
};
KORVANE_MESSAGE(Log, line);

/// The lines that the workspace's log still holds, oldest first.
struct LogHistory {
  std::vector<std::string> lines;
};
KORVANE_MESSAGE(LogHistory, lines);

}  // namespace msg
}  // namespace korvane
