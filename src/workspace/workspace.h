#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/broadcast.h"
#include "core/locked.h"
#include "core/panic.h"
#include "core/result.h"
#include "core/thread_pool.h"
#include "protocol/devices.h"
#include "protocol/views.h"
#include "protocol/workspaces.h"
#include "workspace/analysis/annotations.h"
#include "workspace/analysis/overlay.h"
#include "workspace/capture/record.h"
#include "workspace/decoders/instances.h"
#include "workspace/device_source.h"
#include "workspace/files/file_state.h"
#include "workspace/files/io_progress.h"
#include "workspace/files/load_gate.h"
#include "workspace/generation/generation.h"
#include "workspace/job_slot.h"
#include "workspace/pattern/slot.h"
#include "workspace/views/binary_reply.h"

namespace korvane {

class CaptureRelay;
struct CaptureJob;
struct PatternPreviewJob;
struct StartedCapture;
struct StartFailure;
struct WorkspaceContent;

using WorkspaceId = std::uint64_t;

/// One open capture document, shared by the registry, the sessions attached to it and its running jobs; it always
/// lives in a `shared_ptr`, and any thread may call it.
///
/// Each group of its data has a lock and a type of its own that holds the rules. An operation here takes the lock,
/// calls that type and sends the event, under the lock, so that an older state never overtakes a newer one. The
/// capture's lock comes before any other; those of the source, the log and the file state come last. The operations
/// are defined in the folder that their heading names.
class Workspace : public std::enable_shared_from_this<Workspace> {
 public:
  Workspace(WorkspaceId id, DeviceSource source, SampleSettings sampling);
  ~Workspace();

  const WorkspaceId id;

  std::atomic<std::uint32_t> clients = 0;  ///< Sessions attached.
  std::atomic<bool> export_cancel = false;
  std::atomic<bool> firmware_running = false;
  std::atomic<bool> firmware_cancel = false;
  std::atomic<bool> device_booting = false;
  std::atomic<bool> generate_on_trigger = true;
  /// Rises whenever the captured data is replaced: by a new capture, and by its driver at each trigger.
  const std::shared_ptr<std::atomic<std::uint64_t>> data_gen = std::make_shared<std::atomic<std::uint64_t>>(0);
  LoadGate load_gate;

  // The document as a whole: workspace.cpp.

  /// The messages that show the workspace to a client that attaches.
  std::vector<std::string> snapshot_messages() const;
  WorkspaceSummary summary() const;
  /// Ends all that runs for the workspace and tells its clients.
  void close();
  bool is_closed() const { return closed_; }

  void broadcast(std::string message) { events_.send(std::move(message)); }
  auto subscribe(std::function<void()> wake = [] {}) { return events_.subscribe(std::move(wake)); }

  /// Writes to the workspace's log, which its clients see, and to the process's.
  void log(std::string_view message);
  template <typename First, typename... Rest>
  void log(fmt::format_string<First, Rest...> message, First&& first, Rest&&... rest) {
    log(fmt::format(message, std::forward<First>(first), std::forward<Rest>(rest)...));
  }
  void clear_log();

  DeviceSource source() const { return source_.copy(); }
  std::string device_key() const { return korvane::device_key(*source_.lock()); }
  std::string device_name() const { return korvane::device_name(*source_.lock()); }
  /// None unless it is bound to a live device.
  std::optional<std::string> device_serial() const;
  std::vector<ChannelDesc> channels() const { return channel_descs(*source_.lock()); }
  std::string channel_name(Channel channel) const { return korvane::channel_name(*source_.lock(), channel); }

  [[nodiscard]] JobSlot::Claim begin_job(Job job) { return job_slot_.claim(job); }
  std::optional<std::string_view> busy_reason() const { return job_slot_.busy_reason(); }

  // Capturing: capture/.

  /// Returns at once; all it has to say goes out as events.
  void start_capture(CaptureRequest request, std::optional<Sample> samples, std::optional<std::uint64_t> sample_rate);
  void refuse_capture_during_update();
  void stop_capture();
  void refuse_capture(const std::string& reason, RefusalSubject subject);
  /// From the moment a start is accepted until the capture has ended.
  bool is_capturing() const;

  CaptureRecord capture_record() const { return capture_.lock()->record; }
  std::optional<CaptureHandle> capture() const { return capture_.lock()->record.handle; }
  SampleSettings sample_settings() const { return capture_.lock()->record.sampling; }
  bool is_state_mode() const { return capture_.lock()->record.settings.mode == "state"; }

  /// Puts data that came from no device in the capture's place: `change` edits the record under its lock, and
  /// `data_gen` rises. Refused, with nothing changed, while the workspace is capturing.
  [[nodiscard]] bool replace_capture(const std::function<void(CaptureRecord&)>& change);

  void publish_state();
  void publish_capture_config();

  // The device: drivers/.

  /// Blocks while it reads a live device.
  msg::DeviceInfo device_info(RequestId request_id) const;
  msg::FirmwareStatus firmware_status(RequestId request_id) const;
  /// True once, when it has a live device whose firmware nobody has had checked yet.
  bool take_firmware_check();
  /// Blocks, and reports through events. The caller has raised `firmware_running`, which this lowers.
  void update_firmware(bool force);

  // Views of the samples: views/.

  /// Fails only when the reply would be unreasonably large.
  Result<BinaryReply> tile(const cmd::Tile& request) const;
  BinaryReply transitions(const cmd::Transitions& request) const;
  msg::NextTransition next_transition(const cmd::NextTransition& request) const;
  msg::BaudDetect detect_baud(const cmd::DetectBaud& request) const;

  // Changing the list does not publish it.

  ScriptContext script_context() const;

  /// Fails, and changes nothing, where its run cannot start.
  Result<InstanceId> attach_decoder(const LoadedScript& script);
  /// The new instance starts empty, at the end of the list, whether or not one had the id. Fails, and changes nothing,
  /// where its run cannot start.
  Result<void> replace_decoder(InstanceId instance_id, const LoadedScript& script);
  void remove_decoder(InstanceId instance_id);
  void relaunch_decoder(InstanceId instance_id);
  void stop_decoder(InstanceId instance_id);
  /// The decoders that run this script start a new pass, with its grant as it is now.
  void mark_file_access_changed(const std::string& file_name);

  /// Null when no instance has the id.
  std::shared_ptr<const LoadedScript> decoder_script(InstanceId instance_id) const;
  /// What `attach_decoder` needs to make each of them again.
  std::vector<LoadedScript> decoder_instance_copies() const;
  /// What the views of "views/decoded.h" read.
  DecoderSources decoder_sources() const;
  /// A number for each decoder that grows with every change of its output.
  std::vector<std::uint64_t> decoder_outputs() const;
  bool any_decoder_running() const;
  /// A file name for each instance that runs one.
  std::vector<std::string> script_files_in_use() const;

  std::string decoders_message() const;
  void publish_decoders();

  // Markers, measures and the overlay: analysis/.

  Annotations annotations() const { return annotations_.copy(); }
  MarkerId add_marker(Sample sample);
  void move_marker(MarkerId marker, Sample sample);
  void remove_marker(MarkerId marker);
  MeasureId add_measure(const cmd::AddMeasure& request);
  void move_measure(const cmd::MoveMeasure& request);
  void set_measure_kinds(const cmd::SetMeasureKinds& request);
  void remove_measure(MeasureId measure);
  void clear_measures();
  void clear_annotations();

  /// Installs a saved or copied set, and no more: the caller publishes it and has it recomputed.
  void restore_annotations(std::vector<Marker> markers, std::vector<Measure> measures,
                           std::optional<Sample> trigger_sample = std::nullopt);
  void publish_annotations();
  /// Returns at once; each measure's results follow as an event.
  void recompute_measures();
  /// For new data: all results are out of date and the trigger marker goes. Unless another is expected, so do the
  /// measures that use it.
  void reset_annotations(bool expects_trigger);

  Result<void> start_overlay();
  void overlay_draw(Channel channel, bool generator, Sample start, Sample end, OverlayLevel level);
  void overlay_move_edge(Channel channel, bool generator, std::size_t index, Sample sample, bool shift_right);
  void overlay_undo();
  void overlay_redo();
  void discard_overlay();
  /// Writes the drawing into new stores and ends the overlay. Blocks.
  Result<void> apply_overlay();
  /// Does that as a job, which holds the job slot until it has sent `io_done`. Fails when the slot is taken.
  Result<void> start_overlay_job();

  // Generation rows and signal builders: generation/.

  GenerationRows generation_channels() const { return generation_.lock()->rows(); }
  GenerationLayout generation_layout() const { return generation_.lock()->rows().layout; }
  void set_generation_layout(GenerationLayout layout);
  /// `source` is "low", "high" or "capture".
  Result<void> fill_generation_channel(Channel channel, const std::string& source);
  void replace_generation_rows(const NewRows& rows);

  ScriptContext builder_context() const;
  std::optional<LoadedScript> builder_script(InstanceId instance) const;
  /// These three start a run of the builder, whose outcome follows as an event.
  InstanceId attach_builder(const LoadedScript& script);
  Result<void> replace_builder(InstanceId instance, const LoadedScript& script);
  void rebuild_builder(InstanceId instance);
  void remove_builder(InstanceId instance);

  std::vector<SavedBuilder> saved_builders() const { return generation_.lock()->saved_builders(); }
  /// Installs saved or copied rows and builders, and no more: the caller publishes them.
  void restore_builder(const NewRows& rows, GenerationLayout layout, std::vector<SavedBuilder> builders);
  void publish_generation();

  // The pattern generator: pattern/. Changing it does not publish it.

  std::optional<PatternGenerator> pattern_generator() const { return pattern_.lock()->generator(); }
  /// Keeps the id and the flags of the generator that it replaces.
  void attach_pattern_generator(const LoadedScript& script);
  void remove_pattern();
  void set_pattern_enabled(bool enabled);
  void set_generate_on_trigger(bool enabled);

  std::string pattern_generator_message() const;
  void publish_pattern_generator();

  /// Returns at once; all it has to say goes out as events.
  void preview_pattern();
  /// What a capture on a device with a generator is to run; empty without an enabled one.
  oci::GeneratorJob pattern_job();
  /// Whether the generator of the last device run waits for `resume_pattern`, as far as the device has said. That
  /// generation outlasts its capture and the script that made it.
  bool device_generating() const;
  /// Blocks while it talks to the device.
  void resume_pattern();

  // Files: files/.

  /// Called with every change of something that a save would write.
  void mark_dirty();
  FileState file_state() const { return file_.copy(); }
  std::string file_state_message() const;

  /// Ends a long job: logs it if it failed, and sends `io_done`. Nothing escapes it.
  void finish_io(const std::string& operation, const Path& path, const IoResult<>& outcome);
  /// `finish_io` for a job that panicked where it has no outcome. Whether it succeeded.
  bool finish_run(const std::string& operation, const Path& path, const std::optional<IoResult<>>& outcome);
  /// Runs `job`, which returns an `IoResult<>`, and ends it with `finish_io`, also when it panics, which fails it.
  /// Whether it succeeded. It takes no memory before the job runs.
  bool run_io(const std::string& operation, const Path& path, auto&& job) {
    std::optional<IoResult<>> outcome;  // Set once the job has returned.
    run_guarded([&] { outcome = job(); });
    return finish_run(operation, path, outcome);
  }

  /// The client's own view state, which the server only keeps.
  void set_ui_state(std::string text);
  std::optional<std::string> ui_state_message() const;

  /// All that a file or a copy keeps, as it is now. The samples are shared, so it takes next to no time.
  WorkspaceContent content();
  /// The encoded size of the captured transitions.
  std::uint64_t capture_size_bytes() const;

  /// Saves as a job, after the workspace's load and its earlier saves. `saved` runs just before a successful `io_done`.
  void start_save(const Path& path, std::function<void()> saved);
  /// Writes the file and makes it the workspace's. It stays dirty if it changed meanwhile. Blocks.
  IoResult<> save_as(const Path& path, const std::stop_token& cancel = {});
  /// Writes the file, and neither changes nor reports anything. Blocks.
  IoResult<> autosave(const Path& path);
  /// Waits for a load that is running.
  std::shared_ptr<Workspace> duplicate(WorkspaceId copy_id);

  /// What the next `cancel_io` stops. A save or load takes it when it is asked for, not when its turn comes.
  std::stop_token archive_token() const { return archive_cancel_.lock()->get_token(); }
  /// Ends the saves, the load and the export that have been asked for by now.
  void cancel_io();

  /// The first step of filling a new workspace. It publishes nothing, and fails when a capture has been started.
  Result<void> restore_capture(CaptureRecord capture);
  /// The last one: takes the path and the two flags, has the measures recomputed, and publishes the file state, the
  /// capture and the client's view state.
  void finish_restore(const FileState& state);

  /// None unless it is bound to the device that a file describes.
  std::optional<FileOrigin> file_origin() const;
  /// Binds such a workspace to the device, unless that has too few channels for it.
  void attach_device(const LiveDevice& device);

 private:
  friend CaptureRelay;

  struct CaptureSlot {
    CaptureRecord record;
    std::shared_ptr<CaptureRelay> relay;  ///< From the start of a capture until its end has been reported and settled.
    bool preparing = false;               ///< A start was accepted, and its capture is not installed yet.
    bool stop_requested = false;          ///< That capture is to stop as soon as it is.
  };

  void run_capture(const CaptureJob& job);
  /// False where it panicked before the relay was made, and nothing is installed.
  bool install_capture(const CaptureJob& job, const StartedCapture& started);
  void abandon_capture(const StartFailure& failure);
  void start_relay(const std::shared_ptr<CaptureRelay>& relay);
  /// Has the relay of a capture that has ended say so now, before anything takes that capture's place.
  void settle_last_capture();
  std::string log_history_message() const;

  Result<void> install_decoder(InstanceId instance_id, const LoadedScript& script);
  /// Also empties the decoders' output, in the same step: whoever sees the new number finds none of the old.
  void raise_data_gen();
  void end_decoders();

  void edit_annotations(const std::function<void(Annotations&)>& edit);
  void send_annotations(const Annotations& annotations);
  void place_trigger_marker(Sample sample);
  /// The measures that use it go too.
  void drop_trigger_marker();
  void recompute_generator_measures();
  void restart_measures(const MeasureFilter& chosen);
  void start_measurements(Annotations& annotations);
  void run_measurement(const MeasureRun& run);

  /// Sends the overlay if `edit` says that it changed it.
  void edit_overlay(const std::function<bool(Overlay&)>& edit);
  void publish_overlay();
  Result<void> apply_overlay_to_capture(const Overlay& overlay, IoProgress& progress);

  void announce_generation_rows();
  void run_builder(const BuilderJob& job, const ScriptContext& context);
  void finish_builder(const BuilderJob& job, const ScriptContext& context, const Result<NewRows>& rows);

  msg::PatternPreview run_preview(const PatternPreviewJob& job);
  /// Fails when the capture is no longer that of `replaced_data_gen`.
  Result<void> store_pattern_run(TrsStores stores, Sample end, std::uint64_t replaced_data_gen);
  void end_preview(const msg::PatternPreview& verdict);
  void run_pattern_on(oci::OciDevice& device, const LoadedScript& script, const ScriptContext& context);

  Broadcast events_{256};
  std::atomic<bool> closed_ = false;
  std::atomic<bool> firmware_check_taken_ = false;
  JobSlot job_slot_;
  Locked<DeviceSource> source_;
  Locked<std::deque<std::string>> log_;
  Locked<CaptureSlot> capture_;
  Locked<DecoderInstances> decoders_;
  std::atomic<InstanceId> next_instance_id_ = 1;
  Locked<Annotations> annotations_;
  Locked<std::optional<Overlay>> overlay_;
  Locked<Generation> generation_{Generation(channels().size())};
  Locked<PatternSlot> pattern_;
  /// The generator of the last device run, until the next one.
  Locked<std::shared_ptr<oci::OciControl>> device_generator_;
  Locked<FileState> file_;
  Locked<std::stop_source> archive_cancel_;
  ThreadPool saves_{"save", 1};
  Locked<std::optional<std::string>> ui_state_;
};

}  // namespace korvane
