// Views of what decoders have put out: items, packets, bytes and virtual analog channels.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// Which packets or items a view lists. Every condition that is set must hold.
struct RowFilter {
  std::string title;                ///< A part of the title, in either case of A to Z.
  std::string content;              ///< A part of the content, likewise.
  std::vector<InstanceId> sources;  ///< Empty for all decoders.
  std::vector<Channel> channels;    ///< Empty for all channels.
  std::optional<Sample> from;       ///< Leaves out the rows that end before it.
  std::optional<Sample> to;         ///< Leaves out the rows that start after it.
  std::optional<Sample> dur_min;
  std::optional<Sample> dur_max;

  bool operator==(const RowFilter&) const = default;
};
KORVANE_RECORD(RowFilter, defaulted(title), defaulted(content), defaulted(sources), defaulted(channels),
               defaulted(from), defaulted(to), defaulted(dur_min), defaulted(dur_max));

/// One decoded item.
struct ItemRow {
  InstanceId instance_id = 0;
  Channel channel = 0;
  Sample start = 0;
  Sample end = 0;
  std::string content;        ///< Its first text.
  std::uint8_t emphasis = 0;  ///< 0 none, 1 success, 2 warning, 3 error.

  bool operator==(const ItemRow&) const = default;
};
KORVANE_RECORD(ItemRow, instance_id, channel, start, end, content, emphasis);

/// One decoded byte.
struct HexRow {
  Channel channel = 0;
  Sample start = 0;
  Sample end = 0;
  std::uint8_t byte = 0;

  bool operator==(const HexRow&) const = default;
};
KORVANE_RECORD(HexRow, channel, start, end, byte);

/// One row of the packet view.
struct PacketRow {
  InstanceId instance_id = 0;
  bool root = false;  ///< It opens a packet, to which the next rows belong.
  Channel channel = 0;
  Sample start = 0;
  Sample end = 0;
  std::string title;
  std::string content;
  std::string title_bg;    ///< A colour, as the script gave it.
  std::string content_bg;  ///< A colour, as the script gave it.

  bool operator==(const PacketRow&) const = default;
};
KORVANE_RECORD(PacketRow, instance_id, root, channel, start, end, title, content, title_bg, content_bg);

/// One packet.
struct PacketGroup {
  InstanceId instance_id = 0;
  Sample start = 0;            ///< Of its root row.
  std::uint32_t children = 0;  ///< How many of its other rows are shown.

  bool operator==(const PacketGroup&) const = default;
};
KORVANE_RECORD(PacketGroup, instance_id, start, children);

/// A virtual analog channel: a series of values that a decoder draws.
struct VacInfo {
  std::int64_t vac_id = 0;
  std::string unit;
  std::string color;
  std::string label;
  std::uint8_t size = 0;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<Sample> first_sample;
  std::optional<Sample> last_sample;

  bool operator==(const VacInfo&) const = default;
};
KORVANE_RECORD(VacInfo, vac_id, unit, color, label, size, min, max, first_sample, last_sample);

namespace cmd {

/// Asks for the value range of a virtual analog channel in each column. Answered with a binary frame.
struct VacTile {
  RequestId id = 0;
  InstanceId instance_id = 0;
  std::int64_t vac_id = 0;
  double first = 0;         ///< The sample at the left edge of column 0.
  double spp = 0;           ///< Samples per column.
  std::uint32_t width = 0;  ///< In columns, at most 8192.
};
KORVANE_RECORD(VacTile, id, instance_id, vac_id, first, spp, width);

/// Lists a decoder's virtual analog channels. Answered with `vacs`.
struct Vacs {
  RequestId id = 0;
  InstanceId instance_id = 0;
};
KORVANE_RECORD(Vacs, id, instance_id);

/// Asks for a decoder's items in a window, to draw them. Answered with a binary frame.
struct Items {
  RequestId id = 0;
  InstanceId instance_id = 0;
  Sample from = 0;
  Sample to = 0;             ///< Not included.
  Sample min_len = 0;        ///< Shorter items are left out.
  bool with_points = false;  ///< Each item carries its sample points.
};
KORVANE_RECORD(Items, id, instance_id, from, to, min_len, defaulted(with_points));

/// Asks for a page of one decoder's bytes. Answered with a binary frame.
struct HexPage {
  RequestId id = 0;
  InstanceId instance_id = 0;
  std::uint32_t offset = 0;
  std::uint32_t count = 0;
};
KORVANE_RECORD(HexPage, id, instance_id, offset, count);

/// Asks for a page of the packet view. Answered with `packets`.
struct PacketPage {
  RequestId id = 0;
  std::uint32_t offset = 0;
  std::uint32_t count = 0;  ///< At most 2048 are sent.
  RowFilter filter;
};
KORVANE_RECORD(PacketPage, id, offset, count, defaulted(filter));

/// Asks for the outline of the packet view. Answered with `packet_groups`.
struct PacketGroups {
  RequestId id = 0;
  RowFilter filter;
};
KORVANE_RECORD(PacketGroups, id, defaulted(filter));

/// Asks for a page of all decoders' items, merged by their starts. Answered with `item_rows`.
struct ItemsPage {
  RequestId id = 0;
  std::uint32_t offset = 0;
  std::uint32_t count = 0;         ///< At most 2048 are sent.
  std::vector<InstanceId> hidden;  ///< The decoders left out.
  RowFilter filter;
};
KORVANE_RECORD(ItemsPage, id, offset, count, defaulted(hidden), defaulted(filter));

/// Asks for a page of all decoders' bytes, merged by their starts. Answered with `hex_rows`.
struct HexPageMerged {
  RequestId id = 0;
  std::uint32_t offset = 0;
  std::uint32_t count = 0;         ///< At most 4096 are sent.
  std::vector<InstanceId> hidden;  ///< The decoders left out.
};
KORVANE_RECORD(HexPageMerged, id, offset, count, defaulted(hidden));

/// Searches the merged bytes, going round at their end. Answered with `hex_match`.
struct HexFind {
  RequestId id = 0;
  std::vector<std::uint8_t> pattern;
  std::uint64_t from = 0;  ///< The first index that is tried.
  bool backwards = false;
  std::vector<InstanceId> hidden;  ///< The decoders left out.
};
KORVANE_RECORD(HexFind, id, pattern, from, defaulted(backwards), defaulted(hidden));

}  // namespace cmd

namespace msg {

/// Answers `vacs`.
struct Vacs {
  RequestId id = 0;
  InstanceId instance_id = 0;
  std::vector<VacInfo> vacs;
};
KORVANE_MESSAGE(Vacs, id, instance_id, vacs);

/// Answers `packet_page`.
struct Packets {
  RequestId id = 0;
  std::uint64_t total = 0;  ///< The rows that pass the filter.
  std::vector<PacketRow> packets;
};
KORVANE_MESSAGE(Packets, id, total, packets);

/// Answers `packet_groups`.
struct PacketGroups {
  RequestId id = 0;
  std::uint64_t total = 0;  ///< The rows shown in all groups.
  std::vector<PacketGroup> groups;
};
KORVANE_MESSAGE(PacketGroups, id, total, groups);

/// Answers `items_page`.
struct ItemRows {
  RequestId id = 0;
  std::uint64_t total = 0;  ///< The items that pass the filter.
  std::vector<ItemRow> items;
};
KORVANE_MESSAGE(ItemRows, id, total, items);

/// Answers `hex_page_merged`.
struct HexRows {
  RequestId id = 0;
  std::uint64_t total = 0;  ///< The bytes of all chosen decoders.
  std::vector<HexRow> bytes;
};
KORVANE_MESSAGE(HexRows, id, total, bytes);

/// Answers `hex_find`.
struct HexMatch {
  RequestId id = 0;
  std::optional<std::uint64_t> index;  ///< Of the match among the merged bytes.
  std::uint64_t ordinal = 0;           ///< Its number among the matches, from 1.
  std::uint64_t count = 0;             ///< Of all matches.
};
KORVANE_MESSAGE(HexMatch, id, index, ordinal, count);

}  // namespace msg
}  // namespace korvane
