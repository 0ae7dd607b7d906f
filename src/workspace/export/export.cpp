/*
 * Exports a workspace's samples or decoder output to a CSV file, in the background or directly.
 * The background start claims the workspace's export slot, clears the cancel flag and runs the
 * export on the blocking pool. The export itself refuses to run during an acquisition, waits for
 * the decoders to settle, writes a draft beside the target and commits it only once it is
 * complete. The cancel flag on the workspace is shared with whoever asks for the cancel.
 */
#include "workspace/export/export.h"

#include <algorithm>
#include <thread>

#include "core/files.h"
#include "core/find.h"
#include "core/panic.h"
#include "core/path_turn.h"
#include "workspace/export/tables.h"

namespace korvane {
namespace {

constexpr const char* OPERATION = "export";

constexpr auto POLL_PERIOD = 120ms;
constexpr int QUIET_POLLS = 3;
constexpr auto DECODER_PATIENCE = 5s;

// Decoders count as quiet after three polls in a row that find none running and their outputs
// unchanged; anything else restarts the count. Even an idle workspace therefore waits at least 360
// ms, and one that has not settled after 5 s fails.
IoResult<> await_quiet_decoders(const Workspace& workspace) {
  const auto deadline = Clock::now() + DECODER_PATIENCE;
  std::vector<std::uint64_t> outputs = workspace.decoder_outputs();
  for (int quiet_polls = 0; quiet_polls < QUIET_POLLS;) {
    if (Clock::now() >= deadline) return fail("a protocol is still decoding: wait for it to finish before exporting.");
    std::this_thread::sleep_for(POLL_PERIOD);
    if (workspace.export_cancel) return io_cancelled();
    const std::vector<std::uint64_t> previous = std::exchange(outputs, workspace.decoder_outputs());
    quiet_polls = outputs == previous && !workspace.any_decoder_running() ? quiet_polls + 1 : 0;
  }
  return {};
}

// An id that matches no marker is treated like no id at all.
Sample marker_sample_or(const Annotations& annotations, std::optional<MarkerId> id, Sample otherwise) {
  const Marker* marker = id ? find_by(annotations.markers(), &Marker::id, *id) : nullptr;
  return marker ? marker->sample : otherwise;
}

// Only the "samples" source needs captured data; the other three read the output of the selected
// decoders.
IoResult<> write_table(CsvExport& csv, const CaptureRecord& capture, const ExportOptions& options) {
  if (options.source == "raw") return write_item_table(csv, options.instances);
  if (options.source == "hex") return write_byte_table(csv, options.instances);
  if (options.source == "packets") return write_packet_table(csv, options.instances);
  if (options.source != "samples") return fail("unknown export source \"{}\"", options.source);
  if (!capture.handle) return fail("this workspace has no data");
  return write_sample_table(csv, capture.handle->stores, options.channels);
}

}  // namespace

// Returns nothing, so a refused start is reported through `finish_io` as well.
void start_csv_export(const std::shared_ptr<Workspace>& workspace, const Path& path, const ExportOptions& options) {
  JobSlot::Claim claim = workspace->begin_job(Job::csv_export);
  if (!claim) {
    workspace->finish_io(OPERATION, path, fail("another export of this workspace is already running."));
    return;
  }
  // Not left to the job, which would lose a cancel that comes before it has started.
  workspace->export_cancel = false;
  const Result<void> started = blocking_pool().run([workspace, path, options, claim = std::move(claim)]() mutable {
    std::ignore = workspace->run_io(OPERATION, path, [&] {
      // Released ahead of `io_done`, so that a client that answers it at once is not refused.
      const JobSlot::Claim held = std::move(claim);
      return export_csv(*workspace, path, options);
    });
  });
  // The claim has gone with the task.
  if (!started) workspace->finish_io(OPERATION, path, fail("{}", started.error()));
}

IoResult<> export_csv(Workspace& workspace, const Path& path, const ExportOptions& options) {
  if (workspace.is_capturing()) return fail("an acquisition is running: stop it before exporting.");
  TRY(await_quiet_decoders(workspace));

  const PathTurn turn(path);
  DraftFile draft = TRY(DraftFile::beside(path, ".part"));
  TRY(write_csv(workspace, draft.file(), options));
  // Synced ahead of the commit, so that the final name does not come to stand for content that has
  // not reached the disk.
  TRY(draft.file().sync());
  // The last look at the cancel flag: a cancel that comes later no longer stops the export.
  if (workspace.export_cancel) return io_cancelled();
  draft.keep();
  TRY(draft.commit());
  // The file is in place: a log line that finds no memory leaves the export done.
  run_guarded([&] { workspace.log("exported {} to {}", options.source, path.string()); });
  return {};
}

IoResult<> write_csv(Workspace& workspace, File& file, const ExportOptions& options) {
  const CaptureRecord capture = workspace.capture_record();
  const Annotations annotations = workspace.annotations();
  // Without markers the range runs from sample 0 to the last sample. Markers may come in either
  // order: 900 and 100 become 100 to 900 below.
  const Sample from = marker_sample_or(annotations, options.from_marker, 0);
  const Sample to = marker_sample_or(annotations, options.to_marker, capture.last_sample());
  const CsvFormat format = {.separator = options.separator,
                            .decimal_comma = options.decimal_comma,
                            .state_mode = capture.settings.mode == "state",
                            .sample_rate = capture.sampling.sample_rate};

  CsvExport csv = {.workspace = workspace, .from = std::min(from, to), .to = std::max(from, to), .line{file, format}};
  TRY(write_table(csv, capture, options));
  // Lines short of the flush size are still in memory, and without this the file would lack its
  // end.
  TRY(csv.line.flush());
  csv.progress.set(CsvExport::PERCENT);
  return {};
}

}  // namespace korvane
