// The device section of file version 3. The only device of that time that can be imported is the RV40, then "dvx".
#include "workspace/legacy/configuration.h"
#include "workspace/legacy/stream.h"
#include "workspace/legacy/triggers.h"

namespace korvane::legacy {
namespace {

// The two tags frame the whole section, the first right after its version number and the second as
// the last thing read.
constexpr std::uint64_t DEVICE_TAG = 0x44455649434501;
constexpr std::uint64_t DEVICE_END_TAG = 0x44455649434510;
// Opens a marker record, while RECORD_MARK opens list heads and buses.
constexpr std::uint32_t MARKER_MARK = 0x11223344;
constexpr std::uint32_t RECORD_MARK = 0x12345678;

constexpr std::uint32_t OSTREL_DEVICE = 2;
constexpr std::uint32_t NX_DEVICE = 3;
constexpr std::uint32_t DVX_DEVICE = 4;
// No channel count is read from this section, so it is fixed here.
constexpr std::size_t DVX_CHANNELS = 9;

// Must run first: the rest of the section is read in the layout of DVX_DEVICE alone, whatever the
// kind says.
void expect_dvx_device(LegacyReader& reader) {
  reader.check_legacy_version("device", reader.read_u32(), {0});
  reader.expect_legacy_tag("device", DEVICE_TAG);
  const std::uint32_t kind = reader.read_u32();
  if (kind == OSTREL_DEVICE) {
    reader.refuse("This workspace was captured on a Ostrel, which no Korvane since version 4 opens.");
  } else if (kind == NX_DEVICE) {
    reader.refuse(
        "This workspace was captured on an NX, a device this version does not drive. Korvane 5 still opens it.");
  } else if (kind != DVX_DEVICE) {
    reader.refuse("This workspace names no device this version can open.");
  }
  reader.expect_version_byte("dvx device", {4});
}

/// Returns the number of records that follow.
std::size_t read_list_head(LegacyReader& reader, std::string_view section, std::int64_t version) {
  // Marker, version and count come in this order before the measurements, decoders, signal
  // builders and buses. The list of markers has a bare count instead.
  reader.expect_marker(section, RECORD_MARK);
  reader.expect_version_byte(section, {version});
  return reader.read_count32();
}

// The kind comes first here, whereas version 4 puts it after the label.
LegacyMarker read_dvx_marker(LegacyReader& reader) {
  LegacyMarker marker;
  reader.expect_marker("marker", MARKER_MARK);
  reader.expect_version_byte("marker", {2});
  marker.kind = MarkerKind{reader.read_u8()};
  marker.key = reader.read_i64();
  reader.skip_utf16_texts(1);  // Its label.
  marker.sample = reader.read_i64();
  return marker;
}

LegacyMeasurement read_dvx_measurement(LegacyReader& reader) {
  LegacyMeasurement measurement;
  reader.expect_version_byte("measurement", {2});
  measurement.channel = static_cast<Channel>(reader.read_i32());
  measurement.marker_a = reader.read_i64();
  measurement.marker_b = reader.read_i64();
  // The count is read before the first computation, as arguments are evaluated before the call.
  reader.repeat(reader.read_count32(), [&] {
    reader.expect_version_byte("computation", {3});
    reader.skip_bytes(8);
    // Read in a statement of its own, because C++ does not fix the order in which two arguments of
    // one call are evaluated, and the two bytes could trade places.
    const std::uint8_t kind = reader.read_u8();
    measurement.add_computation(kind, reader.read_u8());
  });
  return measurement;
}

// Texts have no fixed length, so even the unwanted ones have to be passed over in the order of the
// file.
GuiValue read_dvx_script_setting(LegacyReader& reader) {
  GuiValue setting;
  reader.expect_version_byte("script setting", {3});
  reader.skip_utf16_texts(1);
  reader.skip_utf16_texts(reader.read_count32());  // Its options.
  setting.id = reader.read_utf16_text();
  reader.skip_utf16_texts(1);
  reader.skip_bytes(1);
  setting.value = reader.read_utf16_text();
  reader.skip_utf16_texts(2);
  setting.engineering_value = reader.read_utf16_text();
  return setting;
}

std::vector<GuiValue> read_dvx_script_settings(LegacyReader& reader) {
  std::vector<GuiValue> values;
  reader.repeat(reader.read_count32(), [&] { add_setting(values, read_dvx_script_setting(reader)); });
  return values;
}

// The settings stand before the name, and the name is kept as read. In version 4 the name comes
// first and is cut from a path.
LegacyScriptInstance read_dvx_decoder(LegacyReader& reader) {
  LegacyScriptInstance decoder;
  reader.expect_version_byte("decoder", {4});
  decoder.values = read_dvx_script_settings(reader);
  reader.skip_bytes(1);
  reader.skip_utf16_texts(1);
  decoder.name = reader.read_utf16_text();
  reader.skip_bytes(4);
  return decoder;
}

/// Returns its name.
std::string read_dvx_signal_builder(LegacyReader& reader) {
  reader.expect_version_byte("signal builder", {1});
  // Read for the sake of the position alone; the values are dropped.
  read_dvx_script_settings(reader);
  reader.skip_utf16_texts(1);
  std::string name = reader.read_utf16_text();
  reader.skip_bytes(4);
  reader.skip_utf16_texts(1);
  return name;
}

// Buses are not imported, but the serial stands behind them, so each one must be walked to its
// end.
void skip_dvx_buses(LegacyReader& reader) {
  reader.repeat(read_list_head(reader, "buses", 1), [&] {
    reader.expect_marker("bus", RECORD_MARK);
    reader.expect_version_byte("bus", {1});
    reader.skip_utf16_texts(1);
    reader.skip_bytes(4);
    reader.skip_bytes32();
    reader.skip_bytes(2 + 11);
  });
}

void skip_dvx_trigger_script(LegacyReader& reader) {
  reader.expect_version_byte("trigger script", {2});
  read_dvx_script_settings(reader);
}

// Has the shape that read_legacy_trigger_settings reads in version 4, with steps of a fixed size
// in place of blobs.
void skip_dvx_trigger_settings(LegacyReader& reader) {
  reader.expect_version_byte("trigger settings", {2});
  reader.skip_bytes(1 + 8 + 1 + DVX_STEP_SIZE);
  reader.skip_bytes(reader.read_count32() * DVX_STEP_SIZE);
  reader.skip_bytes(4);
  reader.skip_utf16_texts(1);
  reader.skip_bytes(2);
}

}  // namespace

// The calls follow the order of the file, so none can be moved or left out, even where its result
// is dropped.
LegacyWorkspace read_legacy_device_section(LegacyReader& reader, Transitions transitions) {
  expect_dvx_device(reader);
  LegacyWorkspace workspace = {.family = Family::rv40, .channel_count = DVX_CHANNELS};

  reader.expect_marker_text("DVXDEVICE-START");
  workspace.markers = reader.read_list(reader.read_count32(), read_dvx_marker);
  workspace.measurements = reader.read_list(read_list_head(reader, "measurements", 2), read_dvx_measurement);
  workspace.samples = read_dvx_transition_store(reader, transitions);
  // Two configurations follow each other, and the first is the one kept. The second is read to get
  // past it.
  workspace.recorded_settings = read_dvx_configuration(reader);
  read_dvx_configuration(reader);
  workspace.decoders = reader.read_list(read_list_head(reader, "decoders", 1), read_dvx_decoder);
  workspace.builders = reader.read_list(read_list_head(reader, "signal builders", 1), read_dvx_signal_builder);
  // The bytes are taken from the reader before they are parsed. A program that cannot be parsed
  // therefore leaves program_a at its default and the position right for the next one.
  if (auto program = read_legacy_trigger_program(reader.read_bytes32())) workspace.program_a = *std::move(program);
  if (auto program = read_legacy_trigger_program(reader.read_bytes32())) workspace.program_b = *std::move(program);
  skip_dvx_buses(reader);
  workspace.serial = reader.read_utf16_text();
  reader.repeat(2, [&] { skip_dvx_trigger_script(reader); });
  reader.expect_marker_text("DVXDEVICE-END");

  // These lie between the closing text and the closing tag, outside the part that the two marker
  // texts enclose.
  reader.repeat(2, [&] { skip_dvx_trigger_settings(reader); });
  reader.expect_legacy_tag("device", DEVICE_END_TAG);
  return workspace;
}

}  // namespace korvane::legacy
