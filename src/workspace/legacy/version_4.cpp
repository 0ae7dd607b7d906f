// The device block of file version 4.
#include "workspace/legacy/stream.h"
#include "workspace/legacy/triggers.h"

namespace korvane::legacy {
namespace {

// Each pair frames its block. DEVICE_END_TAG also ends the list of blobs, which has no count.
constexpr std::uint64_t DEVICE_TAG = 0x44657601;
constexpr std::uint64_t DEVICE_END_TAG = 0x44657610;
constexpr std::uint64_t SCRIPTS_TAG = 0x53637201;
constexpr std::uint64_t SCRIPTS_END_TAG = 0x53637210;

// Bounds the search for the end tag in a damaged file.
constexpr std::size_t MAX_BLOBS = 8;
/// With fewer there are no trigger programs, and the configuration comes first.
constexpr std::size_t BLOBS_WITH_PROGRAMS = 4;

// The length has the width that probe_length_width settled on.
Bytes read_blob(LegacyReader& reader) { return reader.read_exact_bytes(reader.read_count()); }

/// Returns the device's version.
std::int64_t read_device_version(LegacyReader& reader) {
  // Either 2 or 3 once accepted; read_legacy_device_block needs it for a field that 3 adds.
  const auto version = reader.check_legacy_version("device", reader.read_i32(), {2, 3});
  reader.expect_legacy_tag("device", DEVICE_TAG);
  return version;
}

/// No field tells how wide lengths are. They are as wide as makes sense of what follows the serial.
void probe_length_width(LegacyReader& reader) {
  // Tries one width on the serial and on the version and tag after it. The width stays set after
  // the trial, whatever the outcome.
  const auto fits = [&](bool narrow) {
    reader.narrow_lengths = narrow;
    return reader.would_pass([&] {
      reader.skip_bytes(reader.read_count());
      read_device_version(reader);
    });
  };
  // Wide lengths win if they fit, and narrow ones are not tried then. If neither fits, the
  // assignment undoes the narrow setting that the last trial left behind.
  reader.narrow_lengths = !fits(false) && fits(true);
}

// The whole blob leaves the reader before it is parsed, so a step that cannot be parsed costs that
// step and not the position in the file.
std::optional<LegacyTriggerStep> read_step(LegacyReader& reader) {
  const Bytes blob = read_blob(reader);
  BlobCursor cursor(blob);
  LegacyTriggerStep step = read_trigger_step_blob(cursor);
  if (cursor.failed()) return std::nullopt;
  return step;
}

LegacyTriggerSettings read_legacy_trigger_settings(LegacyReader& reader) {
  LegacyTriggerSettings settings;
  reader.expect_version_byte("trigger settings", {3});
  settings.kind = TriggerKind{reader.read_u8()};
  settings.mask = reader.read_u64();
  settings.edge_channel = reader.read_u8();
  // An unreadable pulse step becomes a default one, whereas unreadable steps of the list below are
  // left out: of four steps with one bad, three remain.
  settings.pulse = read_step(reader).value_or(LegacyTriggerStep{});
  reader.repeat(reader.read_count32(), [&] {
    if (auto step = read_step(reader)) settings.steps.push_back(*std::move(step));
  });
  reader.skip_bytes(4);
  reader.skip_utf16_texts(1);
  reader.skip_bytes(2);
  return settings;
}

// Key and sample stand side by side here, and the kind comes after the label.
LegacyMarker read_marker(LegacyReader& reader) {
  LegacyMarker marker;
  reader.expect_version_byte("marker", {3});
  marker.key = reader.read_i64();
  marker.sample = reader.read_i64();
  reader.skip_bytes(reader.read_count());  // Its label.
  marker.kind = MarkerKind{reader.read_u8()};
  reader.skip_bytes(16);
  return marker;
}

LegacyMeasurement read_measurement(LegacyReader& reader) {
  LegacyMeasurement measurement;
  reader.expect_version_byte("measurement", {3});
  measurement.channel = static_cast<Channel>(reader.read_width_int());
  measurement.marker_a = reader.read_i64();
  measurement.marker_b = reader.read_i64();
  reader.skip_bytes(8);
  reader.repeat(reader.read_count(), [&] {
    reader.expect_version_byte("computation", {0});
    const std::uint8_t kind = reader.read_u8();
    measurement.add_computation(kind, reader.read_u8());
  });
  return measurement;
}

// Versions are nested here: one for the annotations, one for each of the two lists and one more in
// each record.
void read_legacy_markers(LegacyReader& reader, LegacyWorkspace& workspace) {
  reader.expect_version_byte("annotations", {0});
  reader.expect_version_byte("markers", {0});
  workspace.markers = reader.read_list(reader.read_count(), read_marker);
  reader.expect_version_byte("measurements", {3});
  workspace.measurements = reader.read_list(reader.read_count(), read_measurement);
}

GuiValue read_script_setting(LegacyReader& reader) {
  GuiValue setting;
  const auto version = reader.check_legacy_version("script setting", reader.read_u32(), {0, 1});
  reader.skip_utf16_texts(1);
  setting.id = reader.read_utf16_text();
  reader.skip_utf16_texts(1);
  reader.skip_bytes(1);
  reader.skip_utf16_texts(reader.read_count());  // Its options.
  setting.value = reader.read_utf16_text();
  reader.skip_utf16_texts(1);
  setting.engineering_value = reader.read_utf16_text();
  reader.skip_utf16_texts(2);
  // Version 1 appends four bytes; skipping them in version 0 would eat into the next setting.
  if (version == 1) reader.skip_bytes(4);
  return setting;
}

std::vector<GuiValue> read_legacy_script_settings(LegacyReader& reader) {
  std::vector<GuiValue> values;
  reader.check_legacy_version("script settings", reader.read_u32(), {0});
  reader.repeat(reader.read_count(), [&] { add_setting(values, read_script_setting(reader)); });
  return values;
}

LegacyScriptInstance read_script_instance(LegacyReader& reader) {
  LegacyScriptInstance instance;
  const std::string path = reader.read_utf16_text();
  // Both kinds of slash separate folders, so "decoders/uart.js" gives "uart.js". Without a slash
  // find_last_of returns npos, npos + 1 wraps to 0 and the whole path is the name.
  instance.file_name = path.substr(path.find_last_of("/\\") + 1);
  const auto version = reader.check_legacy_version("script instance", reader.read_u32(), {0, 1, 2});
  instance.values = read_legacy_script_settings(reader);
  if (version >= 1) reader.skip_utf16_texts(1);
  // The count is of pairs, so 3 stands for 6 texts. They come on top of the single text that
  // version 1 has as well.
  if (version == 2) reader.skip_utf16_texts(2 * reader.read_count32());
  return instance;
}

std::vector<LegacyScriptInstance> read_legacy_script_instances(LegacyReader& reader) {
  return reader.read_list(reader.read_count(), read_script_instance);
}

// The entries are whole lists of settings, with one byte after each list. They are parsed to find
// where the group ends, and dropped.
void skip_script_group(LegacyReader& reader) {
  reader.repeat(reader.read_count(), [&] {
    read_legacy_script_settings(reader);
    reader.skip_bytes(1);
  });
}

// Decoders, builders and generators are three lists of the same form, told apart by their order
// alone. Of a builder the file name is kept, and of the generators the first.
void read_legacy_scripts(LegacyReader& reader, LegacyWorkspace& workspace) {
  const auto version = reader.check_legacy_version("scripts", reader.read_u32(), {0, 1});
  reader.expect_legacy_tag("scripts", SCRIPTS_TAG);
  workspace.decoders = read_legacy_script_instances(reader);
  for (const auto& builder : read_legacy_script_instances(reader)) workspace.builders.push_back(builder.file_name);
  const auto generators = read_legacy_script_instances(reader);
  if (!generators.empty()) workspace.pattern_generator = generators.front();
  if (version == 1) reader.repeat(reader.read_count(), [&] { skip_script_group(reader); });
  reader.expect_legacy_tag("scripts", SCRIPTS_END_TAG);
}

std::vector<Bytes> read_legacy_device_blobs(LegacyReader& reader) {
  std::vector<Bytes> blobs;
  // A failed read has to end the loop too, since the end tag may then never turn up.
  while (!reader.error()) {
    const std::uint64_t start = reader.position();
    // Looks eight bytes ahead. If they are not the end tag, they belong to the next blob, and the
    // reader goes back for them.
    if (reader.read_u64() == DEVICE_END_TAG) break;
    // Checked after the tag, so a block with exactly MAX_BLOBS blobs still passes.
    if (blobs.size() == MAX_BLOBS) reader.reject("the device block does not end");
    reader.rewind(start);
    blobs.push_back(read_blob(reader));
  }
  return blobs;
}

// With four or more blobs the first two are programs and the third is the configuration; with one
// to three the first is the configuration. Without any, the workspace keeps its defaults.
void take_blobs(std::vector<Bytes> blobs, LegacyWorkspace& workspace) {
  if (blobs.size() >= BLOBS_WITH_PROGRAMS) {
    if (auto program = read_trigger_program_blob(blobs[0])) workspace.program_a = *std::move(program);
    if (auto program = read_trigger_program_blob(blobs[1])) workspace.program_b = *std::move(program);
    workspace.config_blob = std::move(blobs[2]);
  } else if (!blobs.empty()) {
    workspace.config_blob = std::move(blobs[0]);
  }
}

}  // namespace

LegacyWorkspace read_legacy_device_block(LegacyReader& reader, Transitions transitions) {
  // Has to come before the serial, as the lengths from there on depend on it.
  probe_length_width(reader);

  LegacyWorkspace workspace;
  workspace.serial = reader.read_utf8_text();
  const auto version = read_device_version(reader);
  workspace.family = Family{reader.read_u8()};
  workspace.device_type = reader.read_u16();
  workspace.channel_count = reader.checked_channel_count(reader.read_count());
  workspace.samples = read_legacy_transition_store(reader, transitions);
  workspace.trigger_a = read_legacy_trigger_settings(reader);
  workspace.trigger_b = read_legacy_trigger_settings(reader);
  read_legacy_markers(reader, workspace);
  read_legacy_scripts(reader, workspace);
  // Version 2 has no such byte, and reading one would shift the start of the blobs.
  if (version == 3) workspace.trigger_normal = reader.read_u8() == 1;
  take_blobs(read_legacy_device_blobs(reader), workspace);
  return workspace;
}

}  // namespace korvane::legacy
