// The interface state, with which both file versions end.
#include "workspace/legacy/stream.h"

namespace korvane::legacy {
namespace {

constexpr std::uint64_t INTERFACE_TAG = 0x55490001;
constexpr std::uint64_t INTERFACE_END_TAG = 0x55490010;
constexpr std::uint8_t CHANNEL_ROW = 0;

// Version 1 keeps the channel in one signed byte: 0xFF is -1 and becomes the highest 64-bit
// number, which legacy_ui_state drops as out of range. Without the signed cast it would pass for
// channel 255.
std::uint64_t read_row_channel(LegacyReader& reader, std::int64_t version) {
  if (version == 0) return static_cast<std::uint64_t>(reader.read_i32());
  if (version == 1) return static_cast<std::uint64_t>(static_cast<std::int8_t>(reader.read_u8()));
  return reader.read_width_int();
}

LegacyDisplayRow read_display_row(LegacyReader& reader) {
  LegacyDisplayRow row;
  const auto version = reader.expect_version_byte("display row", {0, 1, 2, 3});
  row.channel = read_row_channel(reader, version);
  row.shows_channel = reader.read_u8() == CHANNEL_ROW;
  // Rows of version 0 end here, so name and visible keep the defaults of LegacyDisplayRow.
  if (version == 0) return row;
  row.name = reader.read_utf16_text();
  row.visible = reader.read_bool();
  reader.skip_bytes(version == 3 ? 1 + 16 : 1);
  return row;
}

/// The shown rows, and then the hidden ones.
std::vector<LegacyDisplayRow> read_legacy_display_rows(LegacyReader& reader) {
  std::vector<LegacyDisplayRow> rows = reader.read_list(reader.read_count32(), read_display_row);
  // The second list decides, whatever the row's own flag says. The sequence of both lists is what
  // legacy_ui_state later writes as the row order.
  reader.repeat(reader.read_count32(), [&] { rows.emplace_back(read_display_row(reader)).visible = false; });
  return rows;
}

void skip_legacy_status_bar(LegacyReader& reader) {
  reader.expect_version_byte("status bar", {0});
  reader.skip_utf16_texts(3);
}

void skip_legacy_menu_state(LegacyReader& reader) {
  const auto version = reader.expect_version_byte("menu state", {0, 1});
  // That makes 12 bytes in version 0 and 15 in version 1.
  reader.skip_bytes(6 + 4 + (version == 0 ? 2 : 5));
}

// The offset and zoom taken here and the display rows are all that is kept of the interface state.
void read_legacy_waveform_view(LegacyReader& reader, LegacyViews& views) {
  reader.expect_version_byte("waveform view", {1});
  views.view_offset = reader.read_i64();
  reader.skip_bytes(16);
  views.view_zoom = reader.read_f64();
  reader.skip_bytes(6);
}

void skip_legacy_docked_views(LegacyReader& reader) {
  reader.expect_version_byte("docked views", {3});
  reader.skip_bytes(2 + 8 + 8 + 1 + 8 + 1);
  // With its version byte a highlight takes 26 bytes.
  reader.repeat(reader.read_count32(), [&] {
    reader.expect_version_byte("packet highlight", {0});
    reader.skip_bytes(25);
  });
}

void skip_legacy_data_view(LegacyReader& reader) {
  reader.expect_version_byte("data view", {0});
  reader.skip_utf16_texts(1);
}

void skip_legacy_packet_view(LegacyReader& reader) {
  reader.expect_version_byte("packet view", {2});
  reader.skip_utf16_texts(1);
  reader.skip_bytes(16);
  // Entries have 8 bytes, so a count of 3 skips 24.
  reader.skip_bytes(reader.read_count32() * 8);
}

void skip_legacy_hex_view(LegacyReader& reader) {
  reader.expect_version_byte("hex view", {1});
  reader.skip_bytes(2);
  reader.skip_utf16_texts(2);
  reader.skip_bytes(1);
}

}  // namespace

// The interface state lies between two tags, and the views state follows without any. Skipped
// parts vary in length, so each has to be walked to find the next.
LegacyViews read_legacy_views(LegacyReader& reader, bool is_version_3) {
  LegacyViews views;
  reader.check_legacy_version("interface state", reader.read_u32(), {1});
  reader.expect_legacy_tag("interface state", INTERFACE_TAG);
  // Version 3 has four extra bytes before the rows and another four after them.
  if (is_version_3) reader.skip_bytes(4);
  views.display_rows = read_legacy_display_rows(reader);
  if (is_version_3) reader.skip_bytes(4);
  skip_legacy_status_bar(reader);
  skip_legacy_menu_state(reader);
  read_legacy_waveform_view(reader, views);
  skip_legacy_docked_views(reader);
  // Two entries, for example, take 2 * 9 + 1 = 19 bytes.
  reader.skip_bytes(reader.read_count32() * 9 + 1);
  reader.expect_legacy_tag("interface state", INTERFACE_END_TAG);

  reader.check_legacy_version("views state", reader.read_i32(), {0});
  skip_legacy_data_view(reader);
  skip_legacy_packet_view(reader);
  skip_legacy_hex_view(reader);
  reader.read_utf16_text();  // Were it skipped, a file that ends inside it would pass.
  return views;
}

}  // namespace korvane::legacy
