/*
 * Opens a legacy workspace file in two passes. The first skips the transitions and returns only
 * the origin, rate and length; the second reads the file again with its transitions and hands the
 * result to a `Conversion`, which fills the workspace. The capture is restored first, and its
 * failure ends the conversion. Annotations, view state and scripts follow, and what cannot be
 * carried over there becomes a log line or is left out. The restore is finished only after all
 * these steps.
 */
#include "workspace/legacy/import.h"

#include <map>

#include "core/find.h"
#include "core/text.h"
#include "protocol/files.h"
#include "script/library/scan.h"
#include "workspace/legacy/configuration.h"
#include "workspace/legacy/conversions.h"
#include "workspace/legacy/stream.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

using namespace legacy;

Result<LegacyWorkspace> read_legacy_file(const Path& path, Transitions transitions) {
  File file = TRY(File::open(path, File::Mode::read));
  Result<LegacyWorkspace, LegacyError> workspace = read_legacy_stream(std::move(file), transitions);
  if (workspace) return *std::move(workspace);
  const LegacyError& error = workspace.error();
  // A refusal is already a sentence for the user and passes unchanged. Damage text is meant for
  // the log, so it is wrapped in a message that names the file.
  return std::unexpected(error.is_refusal ? error.text : damaged_file_error(path.string(), error.text));
}

// The code in the file is the index into this table, so the order of the names must not change.
// Codes past the end are left out: 0, 9, 40 gives `freq_avg` and `edges`.
std::vector<std::string> measure_kind_names(ByteView codes) {
  constexpr const char* NAMES[] = {"freq_avg",     "freq_max",      "freq_min",     "time_total",    "time_high",
                                   "time_low",     "duty_avg",      "duty_max",     "duty_min",      "edges",
                                   "rising_edges", "falling_edges", "high_longest", "high_shortest", "high_avg",
                                   "low_longest",  "low_shortest",  "low_avg"};
  std::vector<std::string> names;
  for (const std::uint8_t code : codes) {
    if (code < std::size(NAMES)) names.emplace_back(NAMES[code]);
  }
  return names;
}

/// Puts a file that has been read into a workspace.
class Conversion {
 public:
  Conversion(Workspace& workspace, LegacyWorkspace file, Path scripts_folder)
      : workspace_(workspace), file_(std::move(file)), scripts_folder_(std::move(scripts_folder)) {}

  // With 3 decoders there are 5 steps: the capture is 1, the decoders end at 2, 3 and 4, and the
  // pattern generator is 5. Only the capture can make this return an error.
  Result<void> run() {
    // The capture is the first step and the pattern generator the last.
    const auto steps = static_cast<std::uint32_t>(file_.decoders.size() + 2);
    IoProgress progress(workspace_, "load", steps);
    TRY(restore_capture());
    // Clients are always told of this step, which `progress` would find too soon to report.
    workspace_.broadcast(to_json(msg::IoProgress{.op = "load", .done = 1, .total = steps}));

    restore_annotations();
    if (auto state = legacy_ui_state(file_.views, file_.channel_count)) workspace_.set_ui_state(*std::move(state));
    restore_legacy_scripts(progress);
    // Reached even when the file has no pattern generator, so the progress still ends at its
    // total.
    progress.set(steps);
    return {};
  }

 private:
  using MarkerIds = std::map<std::int64_t, MarkerId>;

  std::optional<Sample> trigger_sample() const {
    const LegacyMarker* marker = find_by(file_.markers, &LegacyMarker::kind, MarkerKind::trigger);
    // As in a capture's status, a negative sample stands for no trigger.
    if (marker == nullptr || marker->sample < 0) return std::nullopt;
    return marker->sample;
  }

  // Settings that could not be read do not stop the restore: the request is then a default one,
  // and the rate and length come from the samples or the device.
  Result<void> restore_capture() {
    if (!settings_ && !file_.config_blob.empty()) {
      workspace_.log(
          "the capture settings this file records could not be read: the workspace opens with the device defaults");
    }
    // This copies the list because `file_` is const; its elements are pointers, so the transitions
    // themselves are not copied.
    TrsStores stores = file_.samples.stores;
    // The list must match the workspace's channels and have at least one entry. With 5 stores and
    // 8 channels, `resize` adds 3 null pointers, which the loop below replaces with empty stores;
    // surplus stores are cut off.
    stores.resize(std::max<std::size_t>(workspace_.channels().size(), 1));
    for (TrsStorePtr& store : stores) {
      if (!store) store = std::make_shared<TrsStore>();
    }
    return workspace_.restore_capture(
        {.handle = CaptureHandle::finished(std::move(stores), file_.samples.end_sample, trigger_sample().value_or(-1)),
         .sampling = legacy_sample_settings(settings_, file_),
         .settings = settings_ ? legacy_capture_request(*settings_, file_) : CaptureRequest{}});
  }

  // Builds the map from file keys to new marker ids before the measurements are converted, as they
  // know their markers only by key. Ordinary markers are numbered from 1 in file order; the
  // trigger gets its fixed id and is passed on as a sample, not as a marker. Keys 10, 20 (trigger)
  // and 30 become 1, `TRIGGER_MARKER` and 2.
  void restore_annotations() {
    std::vector<Marker> markers;
    MarkerIds ids;
    for (const LegacyMarker& marker : file_.markers) {
      if (marker.kind == MarkerKind::trigger) ids[marker.key] = TRIGGER_MARKER;
      // A kind may be any byte. A marker of an unknown kind gets no id, so measurements that use
      // it are dropped.
      if (marker.kind != MarkerKind::ordinary) continue;
      markers.push_back({.sample = marker.sample, .id = static_cast<MarkerId>(markers.size() + 1)});
      // For a repeated key the first ordinary marker keeps the id, though the later one is still
      // added to the list. A trigger with the same key wins in either order, since its assignment
      // above overwrites.
      ids.try_emplace(marker.key, markers.back().id);
    }
    workspace_.restore_annotations(std::move(markers), convert_measurements(ids), trigger_sample());
    workspace_.publish_annotations();
  }

  std::vector<Measure> convert_measurements(const MarkerIds& ids) {
    std::vector<Measure> measures;
    for (MeasureId id = 0; const LegacyMeasurement& measurement : file_.measurements) {
      // Counted before the check, so a dropped measurement leaves a gap: if the second of three is
      // dropped, the others keep ids 1 and 3.
      ++id;
      if (!ids.contains(measurement.marker_a) || !ids.contains(measurement.marker_b)) {
        workspace_.log("a measurement was dropped: one of its markers is missing");
        continue;
      }
      measures.push_back({MeasureInfo{.id = id,
                                      .kind = "time",
                                      .channel = measurement.channel,
                                      .marker_a = ids.at(measurement.marker_a),
                                      .marker_b = ids.at(measurement.marker_b),
                                      .kinds = measure_kind_names(measurement.kinds),
                                      .time_precision = measurement.precision,
                                      .freq_precision = measurement.precision}});
    }
    return measures;
  }

  void restore_legacy_scripts(IoProgress& progress) {
    const ScriptContext context = workspace_.script_context();
    // `done` starts at 1 for the capture. It advances for each decoder, restored or not, so a
    // failed one does not hold the progress back.
    for (std::size_t done = 1; const LegacyScriptInstance& decoder : file_.decoders) {
      if (const auto script = load_script(ScriptKind::decoder, "decoder", decoder, context)) {
        const Result<InstanceId> attached = workspace_.attach_decoder(*script);
        if (!attached) workspace_.log("decoder \"{}\" not imported: {}", script->name, attached.error());
      }
      progress.set(++done);
    }
    if (!file_.decoders.empty()) workspace_.publish_decoders();

    if (file_.pattern_generator) restore_pattern_generator(*file_.pattern_generator, context);
    for (const std::string& builder : file_.builders) {
      workspace_.log("\"{}\" is a Korvane 5 signal builder, which this version has no place for: it was not restored",
                     builder);
    }
  }

  void restore_pattern_generator(const LegacyScriptInstance& generator, const ScriptContext& context) {
    const auto script = load_script(ScriptKind::pattern, "pattern generator", generator, context);
    // Without a script the generate-on-trigger setting is left alone as well.
    if (!script) return;
    workspace_.attach_pattern_generator(*script);
    workspace_.set_generate_on_trigger(settings_ && settings_->generate_on_trigger);
    workspace_.publish_pattern_generator();
  }

  /// When there is none, the workspace's log says why.
  std::optional<LoadedScript> load_script(ScriptKind kind, std::string_view role, const LegacyScriptInstance& instance,
                                          const ScriptContext& context) {
    // Only the lookup by name can come back empty, which is why the message below may dereference
    // `instance.name`.
    const std::optional<std::string> file_name = instance.name ? find_in_library(*instance.name) : instance.file_name;
    if (!file_name) {
      workspace_.log("\"{}\" is not installed in this library, so it was not restored", *instance.name);
      return std::nullopt;
    }
    Result<LoadedScript> script = load_script_instance({kind, scripts_folder_, *file_name, context, instance.values});
    if (script) return *std::move(script);
    workspace_.log("{} \"{}\" not restored: {}", role, *file_name, script.error());
    return std::nullopt;
  }

  /// The file of the first script that has this name, in any case.
  std::optional<std::string> find_in_library(std::string_view name) {
    // The scan runs at most once per conversion. Even an empty library sets the optional, so
    // further names do not scan again.
    if (!library_) library_ = LibraryScanner(scripts_folder_).scan_library_scripts();
    const auto lower_name = [](const LibraryEntry& script) { return to_lower(script.info.name); };
    const LibraryEntry* script = find_by(*library_, lower_name, to_lower(name));
    if (script == nullptr) return std::nullopt;
    return script->info.file_name;
  }

  Workspace& workspace_;
  const LegacyWorkspace file_;
  // Initialised from `file_`, so it must stay declared after it.
  const std::optional<LegacyCaptureSettings> settings_ = legacy_capture_settings(file_);
  const Path scripts_folder_;
  std::optional<std::vector<LibraryEntry>> library_;  ///< Listed when it is first needed.
};

}  // namespace

Result<OpenedWorkspaceFile> import_legacy_workspace(const Path& path) {
  const LegacyWorkspace file = TRY(read_legacy_file(path, Transitions::skip));
  // `restore_capture` uses the same function for the workspace's sampling, so both passes apply
  // the same precedence.
  const SampleSettings sampling = legacy_sample_settings(legacy_capture_settings(file), file);
  return OpenedWorkspaceFile{legacy_origin(file), sampling.sample_rate, sampling.requested_samples};
}

Result<void> convert_legacy_workspace(Workspace& workspace, const Path& path, const Path& scripts_folder) {
  // The whole file is read before the workspace is touched, so a read error returns with nothing
  // changed.
  LegacyWorkspace file = TRY(read_legacy_file(path, Transitions::load));
  TRY(Conversion(workspace, std::move(file), scripts_folder).run());
  workspace.finish_restore({.path = path, .legacy = true});
  workspace.log("imported the Korvane workspace {}", path.string());
  return {};
}

}  // namespace korvane
