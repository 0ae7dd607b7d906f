// The entries of a workspace archive: their names, and the records of those that are JSON. Files outlive the program
// that wrote them, so a key may be added here, with a default, but never changed. "docs/file-format.md" tells the rest.
#pragma once

#include "protocol/capture.h"
#include "protocol/gui.h"
#include "workspace/device_source.h"

namespace korvane {

inline constexpr std::string_view ARCHIVE_FORMAT = "korvane-workspace";
inline constexpr std::uint32_t ARCHIVE_FORMAT_VERSION = 1;

/// A longer entry that is not a dump is never written, and counts as damage.
inline constexpr std::size_t MAX_TEXT_ENTRY_BYTES = std::size_t{256} << 20;
/// The same goes for a record of more JSON values. Read, a value takes up to forty times the bytes of its text.
inline constexpr std::size_t MAX_RECORD_VALUES = 2'000'000;

bool has_too_many_values(std::string_view record);

inline constexpr const char* UI_STATE_ENTRY = "ui_state.json";

inline std::string channel_dump_name(std::size_t channel) { return fmt::format("trs/ch{:03}.bin", channel); }
inline std::string row_dump_name(std::size_t row) { return fmt::format("gen/ch{:03}.bin", row); }

struct Manifest {
  static constexpr const char* ENTRY = "manifest.json";

  std::string format;
  std::uint32_t format_version = 0;
  std::string app_version;
  std::string created;
  FileOrigin device;
};
KORVANE_RECORD(Manifest, format, format_version, app_version, created, device);

/// The initial values stand for an archive without the entry.
struct CaptureFile {
  static constexpr const char* ENTRY = "capture.json";

  std::uint64_t sample_rate = 1;
  Sample total_samples = 0;
  Sample last_sample = 0;
  std::optional<Sample> trigger_sample;
  CaptureRequest request;
  std::uint32_t trigger_count = 0;
  std::vector<Channel> edited_channels;
};
KORVANE_RECORD(CaptureFile, sample_rate, total_samples, last_sample, trigger_sample, defaulted(request),
               defaulted(trigger_count), defaulted(edited_channels));

struct SavedValue : GuiValue {};
KORVANE_RECORD(SavedValue, id, value, defaulted(engineering_value));

/// What it takes to load a script again. Its version and name are only for the log of that load.
struct ScriptInstance {
  std::string file_name;
  std::string script_version;
  std::string name;
  std::vector<SavedValue> values;
};
KORVANE_RECORD(ScriptInstance, file_name, script_version, name, values);

struct DecodersFile {
  static constexpr const char* ENTRY = "decoders.json";

  std::vector<ScriptInstance> instances;
};
KORVANE_RECORD(DecodersFile, instances);

struct PatternFile {
  static constexpr const char* ENTRY = "pattern.json";

  ScriptInstance instance;
  bool enabled = false;
  bool generate_on_trigger = false;
};
KORVANE_RECORD(PatternFile, instance, enabled, generate_on_trigger);

struct BuilderInstanceFile : ScriptInstance {
  static constexpr bool OBJECT_ONLY = true;

  std::vector<Channel> channels;
};
KORVANE_RECORD(BuilderInstanceFile, file_name, script_version, name, values, defaulted(channels));

struct GenerationFile {
  static constexpr const char* ENTRY = "generation.json";

  Sample samples = 0;
  std::uint64_t sample_rate = 0;
  std::vector<Channel> channels;  ///< The rows that have a dump.
  std::vector<BuilderInstanceFile> builders;
};
KORVANE_RECORD(GenerationFile, samples, sample_rate, defaulted(channels), defaulted(builders));

struct SavedMarker {
  std::uint32_t id = 0;
  Sample sample = 0;
};
KORVANE_RECORD(SavedMarker, id, sample);

struct SavedMeasure {
  std::uint32_t id = 0;
  std::string kind;
  Channel channel = 0;
  bool generator = false;
  std::uint32_t marker_a = 0;
  std::uint32_t marker_b = 0;
  std::vector<std::string> kinds;
  std::uint8_t time_precision = 0;
  std::uint8_t freq_precision = 0;
};
KORVANE_RECORD(SavedMeasure, id, kind, channel, omitted(generator), marker_a, marker_b, kinds, time_precision,
               freq_precision);

struct AnnotationsFile {
  static constexpr const char* ENTRY = "annotations.json";

  std::vector<SavedMarker> markers;
  std::vector<SavedMeasure> measures;
};
KORVANE_RECORD(AnnotationsFile, markers, measures);

/// Turns a live measure into a saved one, or back.
template <typename To>
To measure_as(const auto& from) {
  To to;
  to.id = from.id;
  to.kind = from.kind;
  to.channel = from.channel;
  to.generator = from.generator;
  to.marker_a = from.marker_a;
  to.marker_b = from.marker_b;
  to.kinds = from.kinds;
  to.time_precision = from.time_precision;
  to.freq_precision = from.freq_precision;
  return to;
}

}  // namespace korvane
