/*
 * Decodes the capture settings of each device family into one common structure. The blob decoders
 * read their fields strictly in stored order through a BlobCursor, so every skip and every read
 * counts towards the offsets of what follows. They don't stop at an error: the cursor keeps the
 * first one, yields zeros from then on, and its result call at the end turns the settings into a
 * failure. The file version 3 settings are read straight from the LegacyReader instead, with the
 * same helpers for codes, extents and inputs.
 */
#include "workspace/legacy/configuration.h"

#include "device/probes.h"
#include "workspace/legacy/blob_cursor.h"

namespace korvane::legacy {
namespace {

constexpr std::size_t INDUSTRIAL_INPUTS = 6;
/// In the RV60's industrial word, bits 0 to 5 enable the inputs and bits 9 to 11 terminate the first three.
constexpr unsigned RV60_TERMINATION_SHIFT = 9;
constexpr unsigned RV60_TERMINATION_MASK = 0b111;

constexpr Channel RV40_CLOCK_CHANNEL = 8;
constexpr std::size_t GROUP_CHANNELS = 2 * CHANNELS_PER_PROBE;

// Gives one level per code, and 3.3 V for a code beyond the table: codes 1, 4 and 9 become 2.5,
// 5.0 and 3.3.
std::vector<float> legacy_logic_level_volts(ByteView codes) {
  constexpr float VOLTS[] = {1.8F, 2.5F, 3.3F, 3.3F, 5.0F};
  std::vector<float> levels;
  for (const std::uint8_t code : codes) levels.push_back(code < std::size(VOLTS) ? VOLTS[code] : 3.3F);
  return levels;
}

// A code beyond the table falls back to the first name, so a damaged or unfamiliar value doesn't
// make the settings unreadable.
const char* sequence_name(std::uint32_t code) {
  constexpr const char* NAMES[] = {"a_or_b", "a_then_b", "b_then_a", "a_and_b"};
  return NAMES[code < std::size(NAMES) ? code : 0];
}

const char* pull_name(std::uint8_t code) {
  constexpr const char* NAMES[] = {"down", "up", "none"};
  return NAMES[code < std::size(NAMES) ? code : 0];
}

/// As the RV40 numbers the edges.
const char* legacy_state_edge_a(std::uint8_t code) {
  constexpr const char* NAMES[] = {"falling", "rising", "dual"};
  return code < std::size(NAMES) ? NAMES[code] : "rising";
}

/// As the RV60 and the TK800 number them.
std::optional<std::string> legacy_state_edge_b(std::uint32_t code) {
  // Codes start at 1 here, and 0 means that there is no edge. The lower bound has to be tested
  // before the subtraction, which would wrap for 0.
  constexpr const char* NAMES[] = {"rising", "falling", "dual"};
  if (code < 1 || code > std::size(NAMES)) return std::nullopt;
  return NAMES[code - 1];
}

/// Each word has a bit for each input.
std::vector<IndustrialDesc> legacy_industrial_descs(unsigned enabled, unsigned terminated) {
  std::vector<IndustrialDesc> inputs;
  inputs.reserve(INDUSTRIAL_INPUTS);
  for (std::size_t input = 0; input < INDUSTRIAL_INPUTS; ++input) {
    // The shift binds tighter than the mask, so this tests the bit of this input in each word.
    inputs.push_back({(enabled >> input & 1) != 0, (terminated >> input & 1) != 0 ? "120ohm" : "hi-z"});
  }
  return inputs;
}

/// Turns a byte for each industrial input into a bit for each.
unsigned input_bits(ByteView flags) {
  unsigned bits = 0;
  // Bounded by both sizes because the list may come with a length read from the file. Inputs that
  // a short list leaves out count as 0, and surplus flags are ignored.
  for (std::size_t input = 0; input < std::min(flags.size(), INDUSTRIAL_INPUTS); ++input) {
    if (flags[input] != 0) bits |= 1U << input;
  }
  return bits;
}

void set_extent(LegacyCaptureSettings& settings, Sample total, Sample after_trigger) {
  settings.samples = total;
  // Leaves the trigger position at its default when the count makes no sense. Past this line the
  // total is at least 1, so the division is defined: 1000 samples with 250 after the trigger give
  // 0.75.
  if (after_trigger <= 0 || after_trigger > total) return;
  settings.trigger_position =
      static_cast<float>(static_cast<double>(total - after_trigger) / static_cast<double>(total));
}

// The edge byte is stored for every capture, so callers read it regardless and this drops it
// unless a state clock was in use.
void set_rv40_clock(LegacyCaptureSettings& settings, bool is_state_capture, std::uint8_t edge) {
  if (!is_state_capture) return;
  settings.state_edge = legacy_state_edge_a(edge);
  settings.state_clock_channel = RV40_CLOCK_CHANNEL;
}

void read_extent(BlobCursor& blob, LegacyCaptureSettings& settings) {
  // Read in a statement of its own, since two reads among the arguments of one call would have no
  // fixed order.
  const auto total = blob.read<Sample>();
  set_extent(settings, total, blob.read<Sample>());
}

float read_millivolts_as_volts(BlobCursor& blob) { return static_cast<float>(blob.read<std::uint16_t>()) / 1000; }

// Consumes a record of 14 bytes: the version, a skipped byte, four bytes of hertz and eight
// skipped ones. Callers that don't need a frequency still call this to move past it.
std::uint32_t read_frequency(BlobCursor& blob) {
  blob.expect_version("frequency", {1});
  blob.skip(1);
  const auto hertz = blob.read<std::uint32_t>();
  blob.skip(8);
  return hertz;
}

// Takes the cursor by value, so the caller's copy stays at the start. The layout adds up to 63
// bytes, and here eight skipped bytes separate the two sample counts, which is why read_extent
// doesn't fit.
Result<LegacyCaptureSettings> decode_nx_blob(BlobCursor blob) {
  LegacyCaptureSettings settings;
  blob.expect_version("nx configuration", {0});
  settings.sample_rate = blob.read<std::uint32_t>();
  blob.skip(4);
  const auto total = blob.read<Sample>();
  blob.skip(8);
  set_extent(settings, total, blob.read<Sample>());
  blob.skip(14);
  settings.logic_levels = {static_cast<float>(blob.read<double>())};
  blob.skip(4);
  blob.expect_end_magic("nx configuration");
  return blob.result(std::move(settings));
}

// There is no magic word at the end, so the length is the check: the fields add up to 66 bytes,
// and one more is an error. Of the three frequencies only the last is the sample rate.
Result<LegacyCaptureSettings> decode_dm70_blob(BlobCursor blob) {
  LegacyCaptureSettings settings;
  blob.expect_version("dm70 configuration", {1});
  blob.expect_version("dm70 trigger configuration", {1});
  settings.sequence = sequence_name(blob.read<std::uint32_t>());
  read_frequency(blob);
  read_frequency(blob);
  settings.sample_rate = read_frequency(blob);
  settings.logic_levels = {read_millivolts_as_volts(blob)};
  read_extent(blob, settings);
  blob.expect_end("dm70 configuration");
  return blob.result(std::move(settings));
}

Result<LegacyCaptureSettings> decode_rv40_blob(BlobCursor blob) {
  LegacyCaptureSettings settings;
  blob.expect_version("rv40 configuration", {0});
  read_extent(blob, settings);
  blob.skip(8);
  settings.logic_levels = legacy_logic_level_volts(blob.take(3));
  const bool is_state_capture = blob.read_bool();
  // The flag is read in the statement before, as both reads move the cursor and the flag is stored
  // first.
  set_rv40_clock(settings, is_state_capture, blob.read_u8());
  settings.terminated = blob.read_bool();
  blob.skip(5);
  settings.sequence = sequence_name(blob.read_u8());
  const unsigned enabled = input_bits(blob.take(INDUSTRIAL_INPUTS));
  unsigned terminated = 0;
  // The termination flags are stored for inputs 5, 4 and 3 in that order, so the bytes 1, 0, 0
  // terminate input 5 alone.
  for (const unsigned input : {5, 4, 3}) {
    if (blob.read_bool()) terminated |= 1U << input;
  }
  settings.industrial = legacy_industrial_descs(enabled, terminated);
  blob.expect_end_magic("rv40 configuration");
  return blob.result(std::move(settings));
}

Result<LegacyCaptureSettings> decode_rv60_blob(BlobCursor blob) {
  LegacyCaptureSettings settings;
  blob.expect_version("rv60 configuration", {2});
  const unsigned inputs = blob.read<std::uint16_t>();
  // With the word 0x1A05, bits 0 and 2 enable those inputs. Shifted by 9 it is 0b1101, and the
  // mask leaves 0b101, so inputs 0 and 2 are terminated and bit 12 isn't taken for input 3.
  settings.industrial = legacy_industrial_descs(inputs, inputs >> RV60_TERMINATION_SHIFT & RV60_TERMINATION_MASK);
  blob.expect_version("rv60 trigger configuration", {1});
  settings.sequence = sequence_name(blob.read<std::uint32_t>());
  settings.terminated = blob.read_bool();
  blob.skip(2);
  read_frequency(blob);
  blob.skip(2);
  read_frequency(blob);
  settings.state_edge = legacy_state_edge_b(blob.read<std::uint32_t>());
  settings.sample_rate = read_frequency(blob);
  while (settings.logic_levels.size() < 3) settings.logic_levels.push_back(read_millivolts_as_volts(blob));
  read_extent(blob, settings);
  blob.skip(1);
  blob.expect_end("rv60 configuration");
  return blob.result(std::move(settings));
}

// Holds what one group contributes until all groups are read, because their stored order is not
// that of the channels.
struct Tk800Group {
  std::vector<float> thresholds;
  std::vector<std::string> pulls;
  std::size_t clock_channel = 0;  ///< Within the group.
  std::optional<std::string> state_edge;
  bool generate_on_trigger = false;
};

void read_tk800_probe(BlobCursor& blob, Tk800Group& group) {
  blob.expect_version("tk800 probe configuration", {1});
  group.thresholds.push_back(read_millivolts_as_volts(blob));
  blob.skip(2);
  for (const std::uint8_t code : blob.take(CHANNELS_PER_PROBE)) group.pulls.emplace_back(pull_name(code));
  blob.skip(CHANNELS_PER_PROBE);
}

// Reads past the trigger settings, yet checks each version on the way, since another version could
// have another size and shift all later fields.
void skip_tk800_group_trigger(BlobCursor& blob) {
  const auto skip_two = [&](std::string_view engine, std::size_t size) {
    for (int count = 0; count < 2; ++count) {
      blob.expect_version(engine, {1});
      blob.skip(size);
    }
  };
  const int version = blob.expect_version("tk800 group trigger", {1, 2});
  skip_two("tk800 stagetrig engine", 5);
  skip_two("tk800 fast trigger engine", 12);
  // Version 1 has one more byte here than version 2.
  blob.skip(version == 1 ? 5 : 4);
}

Tk800Group read_tk800_group(BlobCursor& blob) {
  Tk800Group group;
  // The group, its trigger and its pattern parameters each carry a version of their own, and each
  // affects the number of bytes to skip.
  const int version = blob.expect_version("tk800 group configuration", {1, 2});
  read_tk800_probe(blob, group);
  read_tk800_probe(blob, group);
  // The clock is the last channel of either probe.
  group.clock_channel = (blob.read_u8() == 1 ? GROUP_CHANNELS : CHANNELS_PER_PROBE) - 1;
  group.state_edge = legacy_state_edge_b(blob.read_u8());
  blob.skip(1);
  skip_tk800_group_trigger(blob);

  const int pattern_version = blob.expect_version("tk800 pattern parameters", {1, 2});
  blob.skip(1);
  group.generate_on_trigger = blob.read_bool();
  blob.skip((pattern_version == 1 ? 2 : 1) + 22);
  if (version == 2) blob.skip(1);
  return group;
}

/// The last group is stored first.
void read_tk800_groups(BlobCursor& blob, std::size_t count, LegacyCaptureSettings& settings) {
  // Reading stops at the first error, because a failed cursor would only yield further empty
  // groups.
  std::vector<Tk800Group> groups;
  while (groups.size() < count && !blob.failed()) groups.push_back(read_tk800_group(blob));
  // From here on the index of a group gives its first channel: group 1 starts at GROUP_CHANNELS.
  std::ranges::reverse(groups);

  for (std::size_t index = 0; index < groups.size(); ++index) {
    const Tk800Group& group = groups[index];
    settings.logic_levels.insert(settings.logic_levels.end(), group.thresholds.begin(), group.thresholds.end());
    settings.pulls.insert(settings.pulls.end(), group.pulls.begin(), group.pulls.end());
    if (index == 0) settings.generate_on_trigger = group.generate_on_trigger;
    // The first group with an edge, in channel order, supplies the clock, and later ones are
    // ignored. With 18 channels to a group, an edge in group 1 clocked by its channel 17 gives
    // channel 35.
    if (settings.state_edge || !group.state_edge) continue;
    settings.state_edge = group.state_edge;
    settings.state_clock_channel = static_cast<Channel>(index * GROUP_CHANNELS + group.clock_channel);
  }
}

// The number of groups isn't read from the blob but follows from the channel count, with at least
// one group: 54 channels make three groups of 18. A wrong count makes the rest be read at the
// wrong place. No sequence is read either, hence the preset one.
Result<LegacyCaptureSettings> decode_tk800_blob(BlobCursor blob, std::size_t channel_count) {
  LegacyCaptureSettings settings = {.sequence = "a_or_b"};
  const int version = blob.expect_version("tk800 configuration", {1, 2});
  read_tk800_groups(blob, std::max<std::size_t>(channel_count / GROUP_CHANNELS, 1), settings);
  blob.skip(1);
  settings.sample_rate = blob.read<std::uint32_t>();
  read_extent(blob, settings);
  blob.skip(2);
  blob.expect_version("tk800 global trigger", {1});
  settings.terminated = blob.read_bool();
  blob.skip(version == 2 ? 5 : 4);
  blob.expect_end_magic("tk800 configuration");
  return blob.result(std::move(settings));
}

}  // namespace

// Settings already recorded in the workspace win over the blob. A blob that can't be decoded gives
// none, and its error text is dropped.
std::optional<LegacyCaptureSettings> legacy_capture_settings(const LegacyWorkspace& workspace) {
  if (workspace.recorded_settings) return workspace.recorded_settings;
  auto settings = decode_configuration_blob(workspace.config_blob, workspace.family, workspace.channel_count);
  if (!settings) return std::nullopt;
  return *std::move(settings);
}

Result<LegacyCaptureSettings> decode_configuration_blob(ByteView blob, Family family, std::size_t channel_count) {
  const BlobCursor cursor(blob);
  switch (family) {
    case Family::nx:
      return decode_nx_blob(cursor);
    case Family::rv40:
      return decode_rv40_blob(cursor);
    case Family::tk800:
      return decode_tk800_blob(cursor, channel_count);
    case Family::rv60:
      return decode_rv60_blob(cursor);
    case Family::dm70:
      return decode_dm70_blob(cursor);
  }
  // Reached when the number isn't one of the enumerators, which an enum cast from a stored number
  // can hold.
  return fail("unknown device family {}", std::to_underlying(family));
}

LegacyCaptureSettings read_dvx_configuration(LegacyReader& reader) {
  LegacyCaptureSettings settings;
  reader.expect_version_byte("dvx configuration", {1});
  const bool is_state_capture = reader.read_bool();
  set_rv40_clock(settings, is_state_capture, reader.read_u8());
  settings.terminated = reader.read_bool();
  reader.skip_bytes(2);
  // This layout has no termination flags for the industrial inputs, so all of them come out as
  // "hi-z".
  settings.industrial = legacy_industrial_descs(input_bits(reader.read_exact_bytes(reader.read_count32())), 0);
  // The count after the trigger is stored before the total here, the reverse of the blobs, so it
  // must be read first.
  const Sample after_trigger = reader.read_i64();
  set_extent(settings, reader.read_i64(), after_trigger);
  reader.skip_bytes(4);
  settings.logic_levels = legacy_logic_level_volts(reader.read_exact_bytes(reader.read_count32()));
  settings.sequence = sequence_name(reader.read_u8());
  return settings;
}

}  // namespace korvane::legacy
