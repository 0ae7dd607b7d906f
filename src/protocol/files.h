// Workspace files and CSV export.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// What a CSV export holds, and in which form. Between markers, "samples" ends before the end marker: a transition on
/// it or after it is left out, and the last row is the end marker's sample with the levels before it. A measure
/// between the same markers counts the transitions on both.
struct ExportOptions {
  std::string source;                        ///< "samples", "packets", "raw" (the items) or "hex" (the bytes).
  std::vector<Channel> channels;             ///< Exported with "samples", which needs one.
  std::vector<InstanceId> instances;         ///< The decoders exported with the other sources, which need one.
  std::string separator;                     ///< Only its first character counts; empty stands for ";".
  bool decimal_comma = false;                ///< For the time column.
  std::optional<std::uint32_t> from_marker;  ///< Else from the start of the capture.
  std::optional<std::uint32_t> to_marker;    ///< Else to its end.
};
KORVANE_RECORD(ExportOptions, source, defaulted(channels), defaulted(instances), separator, defaulted(decimal_comma),
               defaulted(from_marker), defaulted(to_marker));

namespace cmd {

/// Looks into a workspace file without opening it. Answered with `file_info`.
struct ProbeFile {
  RequestId id = 0;
  std::string path;
};
KORVANE_RECORD(ProbeFile, id, path);

/// Opens a file as a workspace and attaches to it. Its content follows `hello` as events, up to `io_done`. The file
/// holds no decoder output, so the decoders then run again, each up to a `decode_progress` that is done. A file that
/// cannot be opened gets only an `io_done` with the reason, and leaves the session as it was.
struct LoadWorkspace {
  std::string path;
};
KORVANE_RECORD(LoadWorkspace, path);

/// Writes the workspace to a file. Ends with `io_done`.
struct SaveWorkspace {
  std::string path;
  std::optional<std::string> ui_state;  ///< Replaces the stored view state first.
};
KORVANE_RECORD(SaveWorkspace, path, defaulted(ui_state));

/// Writes samples or decoded data to a CSV file. The workspace is busy until `io_done`.
struct ExportCsv {
  std::string path;
  ExportOptions options;
};
KORVANE_RECORD(ExportCsv, path, options);

/// Cancels the running file operation.
struct CancelIo {};
KORVANE_RECORD(CancelIo);

}  // namespace cmd

namespace msg {

/// Answers `probe_file`. With an error, the other fields are empty.
struct FileInfo {
  RequestId id = 0;
  std::string device;  ///< The device key.
  std::string device_name;
  std::uint32_t channels = 0;  ///< Their number.
  std::uint64_t sample_rate = 0;
  Sample requested_samples = 0;
  std::optional<std::string> error;
};
KORVANE_MESSAGE(FileInfo, id, device, device_name, channels, sample_rate, requested_samples, error);

/// How far a long operation of the workspace has come.
struct IoProgress {
  std::string op;  ///< "save", "load", "export" or "overlay".
  std::uint32_t done = 0;
  std::uint32_t total = 0;
};
KORVANE_MESSAGE(IoProgress, op, done, total);

/// The end of a long operation of the workspace.
struct IoDone {
  std::string op;                    ///< As in `io_progress`.
  std::string path;                  ///< Empty when no file is concerned.
  std::optional<std::string> error;  ///< "cancelled", or why it failed.
};
KORVANE_MESSAGE(IoDone, op, path, error);

/// The workspace's file, sent after each change.
struct FileState {
  std::optional<std::string> path;  ///< Where it was last saved to or opened from.
  bool dirty = false;               ///< It has unsaved changes.
  bool legacy = false;              ///< It was imported from a file of the previous major version.
};
KORVANE_MESSAGE(FileState, path, dirty, legacy);

}  // namespace msg
}  // namespace korvane
