/*
 * Fills a workspace from a file, in either format. An archive is handled by one `Restore`, which
 * reads entry after entry and installs each before it reads the next, so that memory and progress
 * are spread over the load. `TRY` passes the first failure up, past all later steps. The file
 * state is set only after the last entry, and at the very end the capture counter shows whether
 * another capture came in between.
 */
#include "workspace/files/restore.h"

#include <set>

#include "core/scope_exit.h"
#include "script/library/header.h"
#include "workspace/files/archive_reader.h"
#include "workspace/legacy/import.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

/// One restore from an archive. The samples come first, so that they are shown even if a later entry is damaged.
class Restore {
 public:
  Restore(Workspace& workspace, ArchiveReader archive, Path scripts_folder, std::stop_token cancel,
          MemoryReservation memory)
      : workspace_(workspace),
        archive_(std::move(archive)),
        scripts_folder_(std::move(scripts_folder)),
        cancel_(std::move(cancel)),
        memory_(std::move(memory)) {}

  IoResult<> run() {
    // Also set aside before the workspace was made, but the file may have changed since.
    memory_ = TRY(archive_.reserve_memory(std::move(memory_)));
    const CaptureFile capture = TRY(archive_.read<CaptureFile>()).value_or(CaptureFile{});
    // Read ahead of the samples because the progress total needs the number of decoders. They are
    // attached only after the capture is in place.
    const std::optional<DecodersFile> decoders = TRY(archive_.read<DecodersFile>());
    const std::size_t channels = workspace_.channels().size();
    // One step for each channel and each decoder, and one for the end: 4 channels and 2 decoders
    // make 7.
    IoProgress progress(workspace_, "load", (decoders ? decoders->instances.size() : 0) + channels + 1);

    TRY(restore_capture(capture, channels, progress));
    restore_annotations(TRY(archive_.read<AnnotationsFile>()).value_or(AnnotationsFile{}), capture.trigger_sample);
    if (auto ui_state = TRY(archive_.read_text(UI_STATE_ENTRY))) workspace_.set_ui_state(*std::move(ui_state));
    if (decoders) TRY(restore_decoders(*decoders, progress));
    if (const auto pattern = TRY(archive_.read<PatternFile>())) restore_pattern_generator(*pattern);
    if (const auto generation = TRY(archive_.read<GenerationFile>())) TRY(restore_builders(*generation));
    // Follows the last read. A failure here still fails the load, although everything has been
    // installed by now.
    TRY(archive_.check_nothing_missed());
    progress.step();
    return {};
  }

 private:
  IoResult<> restore_capture(const CaptureFile& saved, std::size_t channels, IoProgress& progress) {
    std::vector<std::string> names;
    while (names.size() < channels) names.push_back(channel_dump_name(names.size()));
    TrsStores stores = TRY(archive_.read_dumps(names, cancel_, [&] { progress.step(); }));
    // A channel without a dump has a null store. It gets an empty one, so that each channel finds
    // a store at its own index.
    for (TrsStorePtr& store : stores) {
      if (!store) store = std::make_shared<TrsStore>();
    }
    // A capture cannot end before its start, so a negative last sample counts as 0.
    const Sample length = std::max<Sample>(saved.last_sample, 0);
    // A missing trigger is handed on as -1. This fails if a capture was started while the dumps
    // were being read, and the later entries are then not restored.
    return workspace_.restore_capture(
        {.handle = CaptureHandle::finished(std::move(stores), length, saved.trigger_sample.value_or(-1)),
         .sampling = {saved.sample_rate, saved.total_samples},
         .settings = saved.request,
         .trigger_count = saved.trigger_count,
         .edited_channels = saved.edited_channels});
  }

  void restore_annotations(const AnnotationsFile& saved, std::optional<Sample> trigger_sample) {
    std::vector<Marker> markers;
    markers.reserve(saved.markers.size());
    for (const SavedMarker& marker : saved.markers) markers.push_back({.sample = marker.sample, .id = marker.id});
    std::vector<Measure> measures;
    measures.reserve(saved.measures.size());
    for (const SavedMeasure& measure : saved.measures) measures.push_back(measure_as<Measure>(measure));
    // The trigger sample comes from the capture entry, as the annotations entry has no place for
    // it.
    workspace_.restore_annotations(std::move(markers), std::move(measures), trigger_sample);
    workspace_.publish_annotations();
  }

  IoResult<> restore_decoders(const DecodersFile& saved, IoProgress& progress) {
    // Also when it is cancelled: the decoders restored by then stay, and are running.
    const ScopeExit publish([&] { workspace_.publish_decoders(); });
    for (const ScriptInstance& instance : saved.instances) {
      // Looked at once for each decoder, so a cancel takes effect between two scripts and not
      // within one.
      if (cancel_.stop_requested()) return io_cancelled();
      const Result<LoadedScript> script = load_script(ScriptKind::decoder, instance, workspace_.script_context());
      // The error of a script that did not load is passed on as if attaching had failed, so that
      // one log line below serves both cases.
      const Result<InstanceId> attached = script ? workspace_.attach_decoder(*script) : std::unexpected(script.error());
      if (!attached) workspace_.log("decoder \"{}\" not restored: {}", instance.name, attached.error());
      // Also counted when the decoder was not restored, or the progress would never reach its
      // total.
      progress.step();
    }
    return {};
  }

  // Without its script nothing is attached and both flags stay as they are. Otherwise clients are
  // told once, after the flags are set, so that they do not see the generator with flags that are
  // about to change.
  void restore_pattern_generator(const PatternFile& saved) {
    const auto script = load_script(ScriptKind::pattern, saved.instance, workspace_.script_context());
    if (!script) return workspace_.log("pattern generator not restored: {}", script.error());
    workspace_.attach_pattern_generator(*script);
    workspace_.set_pattern_enabled(saved.enabled);
    workspace_.set_generate_on_trigger(saved.generate_on_trigger);
    workspace_.publish_pattern_generator();
  }

  IoResult<> restore_builders(const GenerationFile& saved) {
    // The set sorts the listed rows and drops duplicates: 2, 2, 900 becomes 2 and 900.
    const NewRows rows = TRY(read_rows({saved.channels.begin(), saved.channels.end()}));
    const GenerationLayout layout = {.samples = saved.samples, .sample_rate = saved.sample_rate};
    ScriptContext context = workspace_.script_context();
    // Builders run against the sampling of the generated rows, not that of the capture. The
    // workspace's own rate serves as the fallback.
    context.sample_rate = layout.rate_or(context.sample_rate);
    // Scripts are given no negative length: a saved -5 becomes 0 for them, while the layout keeps
    // the saved number.
    context.samples = std::max<Sample>(layout.samples, 0);

    std::vector<SavedBuilder> builders;
    for (const BuilderInstanceFile& builder : saved.builders) {
      // Nothing has been installed yet at this point, so a cancel drops the rows and all builders
      // together.
      if (cancel_.stop_requested()) return io_cancelled();
      if (auto script = load_script(ScriptKind::builder, builder, context)) {
        builders.push_back({*std::move(script), builder.channels});
      } else {
        workspace_.log("builder \"{}\" not restored: {}", builder.name, script.error());
      }
    }
    workspace_.restore_builder(rows, layout, std::move(builders));
    workspace_.publish_generation();
    return {};
  }

  // Reads the dumps of the listed rows. The stores come back in the order of the names, which is
  // the order of the set, so both are walked side by side: for rows 2 and 900, `stores[0]` belongs
  // to 2 and `stores[1]` to 900.
  IoResult<NewRows> read_rows(const std::set<Channel>& listed) {
    std::vector<std::string> names;
    names.reserve(listed.size());
    for (const Channel row : listed) names.push_back(row_dump_name(row));
    const TrsStores stores = TRY(archive_.read_dumps(names, cancel_, [] {}));
    NewRows rows;
    for (std::size_t index = 0; const Channel row : listed) {
      // The index moves on for a null store too, or the rows after it would get their neighbour's
      // samples. A listed row without a dump is left out.
      if (const TrsStorePtr& store = stores[index++]) rows.emplace_back(row, store);
    }
    return rows;
  }

  // Loads the installed script with the saved values. Another version than the saved one is no
  // failure: it is logged and the installed script is used.
  Result<LoadedScript> load_script(ScriptKind kind, const ScriptInstance& saved, const ScriptContext& context) {
    LoadedScript script = TRY(load_script_instance(
        {kind, scripts_folder_, saved.file_name, context, {saved.values.begin(), saved.values.end()}}));
    const std::string installed = header_tag(script.script_text, "VERSION");
    // An empty saved version gives nothing to compare with, so it is not reported.
    if (!saved.script_version.empty() && saved.script_version != installed) {
      workspace_.log("{}: saved with version {}, version {} is installed", saved.file_name, saved.script_version,
                     installed);
    }
    return script;
  }

  Workspace& workspace_;
  ArchiveReader archive_;
  const Path scripts_folder_;
  const std::stop_token cancel_;
  // Not read after `run` has set it. It is held so that other loads see these bytes as taken until
  // the restore is over.
  MemoryReservation memory_;
};

IoResult<> restore_either_format(Workspace& workspace, const Path& path, const Path& scripts_folder, bool keep_path,
                                 const std::stop_token& cancel, MemoryReservation memory) {
  SniffedFile file = TRY(SniffedFile::open(path));
  // The import takes neither the cancel flag nor the reservation, which is given back on return.
  if (file.is_legacy()) return convert_legacy_workspace(workspace, path, scripts_folder);
  ArchiveReader archive = TRY(ArchiveReader::open(std::move(file)));
  // The `Restore` lives only for this statement, so the archive and the memory are let go before
  // the clients are told.
  TRY(Restore(workspace, std::move(archive), scripts_folder, cancel, std::move(memory)).run());
  // Reached only on success, so a failed restore never gives the workspace this path. Without
  // `keep_path` the state has no path and is dirty.
  workspace.finish_restore(keep_path ? FileState{.path = path} : FileState{.dirty = true});
  workspace.log("workspace loaded from {}", path.string());
  return {};
}

}  // namespace

IoResult<> restore_workspace(Workspace& workspace, const Path& path, const Path& scripts_folder, bool keep_path,
                             const std::stop_token& cancel, MemoryReservation memory) {
  // Taken before anything is installed. The restore's own capture raises the counter by one, so
  // from 5 it should end at 6, and a 7 means that another capture came in.
  const std::uint64_t restored_data_gen = *workspace.data_gen + 1;
  TRY(restore_either_format(workspace, path, scripts_folder, keep_path, cancel, std::move(memory)));
  // A client may have started a capture while the scripts were loading, and that one is in no file.
  if (*workspace.data_gen != restored_data_gen) workspace.mark_dirty();
  return {};
}

}  // namespace korvane
