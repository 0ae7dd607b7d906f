/*
 * Turns the copied content of a workspace into the entries of its archive. The records are built
 * as JSON texts and checked against the limits that the reader applies. The captured channels and
 * generation rows become streams that yield their dumps block by block. Both lists then go to
 * write_zip. The names and the number of dumps follow from the same stores, so the functions that
 * list and count them must agree.
 */
#include "workspace/files/archive_writer.h"

#include "core/json/mapping.h"
#include "core/rfc3339.h"
#include "core/version.h"
#include "script/library/header.h"
#include "workspace/files/content.h"
#include "workspace/files/entries.h"
#include "workspace/files/trs_dump.h"
#include "workspace/files/zip/writer.h"

namespace korvane {
namespace {

// Content that came from a file keeps the origin it had, so saving it again does not lose the
// device. Any other source is described afresh from its key.
FileOrigin origin_of(const DeviceSource& source) {
  if (const auto* origin = std::get_if<FileOrigin>(&source)) return *origin;
  const std::string key = device_key(source);
  return {key, device_name(source), serial_in_key(key), channel_descs(source)};
}

Manifest manifest_for(const DeviceSource& source) {
  return {.format = std::string(ARCHIVE_FORMAT),
          .format_version = ARCHIVE_FORMAT_VERSION,
          .app_version = VERSION,
          .created = format_rfc3339(WallClock::now()),
          .device = origin_of(source)};
}

CaptureFile capture_for_save(const CaptureRecord& capture) {
  CaptureFile saved = {.sample_rate = capture.sampling.sample_rate,
                       .total_samples = capture.sampling.requested_samples,
                       .last_sample = capture.last_sample(),
                       .request = capture.settings,
                       .trigger_count = capture.trigger_count,
                       .edited_channels = capture.edited_channels};
  // A negative trigger sample means that there was none, and the field then keeps its default.
  if (capture.handle && capture.handle->status->trigger_sample >= 0) {
    saved.trigger_sample = capture.handle->status->trigger_sample;
  }
  return saved;
}

std::vector<SavedValue> saved_values(const GuiDesc& gui) {
  std::vector<SavedValue> values;
  for (const GuiElement& element : gui.elements) {
    // A value is saved under its element's id, so an element without one has nothing to be found
    // by.
    if (element.id.empty()) continue;
    values.push_back({{.id = element.id, .value = element.value}});
    if (!element.engineering_value.empty()) values.back().engineering_value = element.engineering_value;
  }
  return values;
}

// The script's text is not saved. It serves here to find the VERSION tag.
ScriptInstance instance_for_save(const LoadedScript& script) {
  return {script.file_name, header_tag(script.script_text, "VERSION"), script.name, saved_values(script.gui)};
}

DecodersFile decoders_for_save(const std::vector<LoadedScript>& decoders) {
  DecodersFile saved;
  for (const LoadedScript& decoder : decoders) saved.instances.push_back(instance_for_save(decoder));
  return saved;
}

// Gives row numbers, not a count from zero: with data in rows 0 and 2 alone it returns 0 and 2.
// The generation record, the dump names and count_dumps all rely on this one list.
std::vector<Channel> rows_with_data(const GenerationRows& generation) {
  std::vector<Channel> rows;
  for (std::size_t row = 0; row < generation.stores.size(); ++row) {
    if (generation.stores[row]->snapshot()->end_sample > 0) rows.push_back(static_cast<Channel>(row));
  }
  return rows;
}

GenerationFile generation_for_save(const GenerationRows& rows, const std::vector<SavedBuilder>& builders) {
  GenerationFile saved = {rows.layout.samples, rows.layout.sample_rate, rows_with_data(rows)};
  for (const auto& [script, channels] : builders) saved.builders.push_back({instance_for_save(script), channels});
  return saved;
}

/// The trigger marker is left out: the capture says where it is.
AnnotationsFile annotations_for_save(const Annotations& annotations) {
  AnnotationsFile saved;
  for (const Marker& marker : annotations.markers()) {
    if (marker.id != TRIGGER_MARKER) saved.markers.push_back({marker.id, marker.sample});
  }
  for (const Measure& measure : annotations.measures()) saved.measures.push_back(measure_as<SavedMeasure>(measure));
  return saved;
}

// The manifest and the capture are written every time, the others when they have something to
// hold. The reader takes an entry that is not listed as absent, so nothing is lost by leaving out
// an empty one.
std::vector<ZipText> text_entries(const WorkspaceContent& content) {
  std::vector<ZipText> entries;
  const auto add = [&]<typename Record>(const Record& record) {
    entries.push_back({Record::ENTRY, json::write(record, json::Style::file)});
  };
  add(manifest_for(content.source));
  add(capture_for_save(content.capture));
  if (!content.decoders.empty()) add(decoders_for_save(content.decoders));
  if (const auto& pattern = content.pattern) {
    add(PatternFile{instance_for_save(pattern->script), pattern->enabled, content.generate_on_trigger});
  }
  const GenerationFile generation = generation_for_save(content.generation, content.builders);
  // Any one of the three is enough: a builder is saved even if no row holds data yet.
  if (generation.samples > 0 || !generation.channels.empty() || !generation.builders.empty()) add(generation);
  const AnnotationsFile annotations = annotations_for_save(content.annotations);
  if (!annotations.markers.empty() || !annotations.measures.empty()) add(annotations);
  // This text goes in as it is, without passing through the JSON writer.
  if (content.ui_state) entries.push_back({UI_STATE_ENTRY, *content.ui_state});
  return entries;
}

// Mirrors the limits in ArchiveReader, and has to change with them. A text of exactly the largest
// size passes in both. The UI state is exempt from the count of values.
bool can_be_opened(const ZipText& entry) {
  if (entry.text.size() > MAX_TEXT_ENTRY_BYTES) return false;
  return entry.name == UI_STATE_ENTRY || !has_too_many_values(entry.text);
}

std::vector<ZipStream> dump_entries(const WorkspaceContent& content, const std::stop_token& cancel) {
  std::vector<ZipStream> entries;
  const auto add = [&](std::string name, const TrsSnapshotPtr& snapshot) {
    // The size and the stream come from one snapshot, so they agree even if the store grows
    // meanwhile. The cancel is looked at before each block.
    entries.push_back({std::move(name), trs_dump_size(*snapshot), until_cancelled(write_trs_dump(snapshot), cancel)});
  };
  if (const auto& capture = content.capture.handle) {
    // The number of entries so far serves as the channel's number, which holds because the
    // captured channels are added first. Rows added before them would shift the names.
    for (const TrsStorePtr& store : capture->stores) add(channel_dump_name(entries.size()), store->snapshot());
  }
  for (const Channel row : rows_with_data(content.generation)) {
    add(row_dump_name(row), content.generation.stores[row]->snapshot());
  }
  return entries;
}

}  // namespace

std::size_t count_dumps(const WorkspaceContent& content) {
  const std::size_t channels = content.capture.handle ? content.capture.handle->stores.size() : 0;
  return channels + rows_with_data(content.generation).size();
}

IoResult<> write_archive(File& file, const WorkspaceContent& content, const std::stop_token& cancel,
                         const std::function<void()>& dump_written) {
  const std::vector<ZipText> texts = text_entries(content);
  // Checked before anything is written, so that a save fails now instead of leaving an archive
  // that cannot be opened.
  for (const ZipText& entry : texts) {
    if (!can_be_opened(entry)) return fail("{} would be too large to be opened again", entry.name);
  }
  return write_zip(file, texts, dump_entries(content, cancel), dump_written);
}

}  // namespace korvane
