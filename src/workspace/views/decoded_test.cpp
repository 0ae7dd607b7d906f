/*
 * Fills two decoders through their writers, queries the views and compares the answers with ones
 * made by hand. Binary replies are compared byte for byte with what frame() builds. The tests
 * first take the views of one decoder, then those that merge both, where rows with equal starts
 * come in the order of the decoders. Rows have to be added before decoders() is called, since that
 * flushes the writers and then takes the outputs.
 */
#include "workspace/views/decoded.h"

#include <deque>

#include <gmock/gmock.h>

#include "script/items.h"
#include "script/output/curve.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr Sample MIN = std::numeric_limits<Sample>::min();
constexpr Sample MAX = std::numeric_limits<Sample>::max();
constexpr std::uint32_t ALL = std::numeric_limits<std::uint32_t>::max();

// The type of an argument sets the width of its field, hence the explicit Channel, U8 and Sample
// below; a plain int takes four bytes. The queries must use id 9 to match.
Bytes frame(auto... fields) {
  Bytes bytes = begin_binary_reply(9);
  append_le(bytes, fields...);
  return bytes;
}

/// Decoders 1 and 2, which a test fills.
class DecodedViews : public testing::Test {
 protected:
  DecodedViews() {
    for (DecoderItems& store : stores_) writers_.push_back(store.clear());
  }

  // Ids start at 1, so only 1 and 2 are valid here.
  DecoderWriter& decoder(InstanceId id) { return writers_[id - 1]; }

  DecoderSources decoders() {
    for (DecoderWriter& writer : writers_) writer.flush();
    return {{1, "one", stores_[0].output()}, {2, "two", stores_[1].output()}};
  }

  void add_item(InstanceId id, Channel channel, Sample start, Sample end, const std::vector<std::string>& texts) {
    std::vector<TextId> contents;
    for (const std::string& text : texts) contents.push_back(decoder(id).intern(text));
    decoder(id).add_item(channel, start, end, contents);
  }

  void add_packet(InstanceId id, bool root, Sample start, Sample end, const char* title, const char* content = "") {
    DecoderWriter& writer = decoder(id);
    // The two zeros leave the packet on channel 0 and without a content colour, which the filter
    // on channel 1 and the last check of the packet test rely on.
    writer.add_packet({start, end, writer.intern(title), writer.intern(content), writer.intern("red"), 0, 0, root});
  }

  void add_bytes(InstanceId id, Sample start, std::string_view values) {
    for (const std::uint8_t value : bytes_of(values)) {
      decoder(id).add_byte({start, start + 1, Channel(id), value});
      // Bytes last one sample and start two apart: "abc" from 10 starts at 10, 12 and 14.
      start += 2;
    }
  }

 private:
  std::array<DecoderItems, 2> stores_;
  // Declared after the stores, so that the writers are destroyed before the stores they came from.
  std::deque<DecoderWriter> writers_;
};

TEST_F(DecodedViews, ItemsShareTheirTexts) {
  using U8 = std::uint8_t;
  add_item(1, 0, 0, 9, {"ends too early"});
  decoder(1).add_item(3, 5, 10, std::array{decoder(1).intern("b"), decoder(1).intern("a")}, Emphasis::error,
                      {{{7, 2}}});
  add_item(1, 0, 12, 13, {"too short"});
  add_item(1, 4, 19, 30, {"a"});
  add_item(1, 0, 20, 30, {"starts too late"});

  // The range is 10 to 20 with a minimum length of 2. An item that ends at 10 is in, one that
  // starts at 20 is out. "b" is used first and gets index 0, and both items share index 1 for "a".
  EXPECT_EQ(items({9, 1, 10, 20, 2, true}, decoders()),
            frame(2, Channel{3}, U8{3}, U8{2}, Sample{5}, Sample{10}, 0, 1, std::uint16_t{1}, Sample{7}, U8{2},  //
                  Channel{4}, U8{0}, U8{1}, Sample{19}, Sample{30}, 1, std::uint16_t{0},                         //
                  2, 1, 'b', 1, 'a'));
  // Indexes belong to one reply: with "b" gone, "a" is now 0. The point count is absent too, as no
  // points were asked for.
  EXPECT_EQ(items({9, 1, 14, 20, 0, false}, decoders()),
            frame(1, Channel{4}, U8{0}, U8{1}, Sample{19}, Sample{30}, 0, 1, 1, 'a'));
}

TEST_F(DecodedViews, AnItemTooLargeForItsRecordIsCut) {
  decoder(1).add_item(0, MIN, MAX, std::vector(300, EMPTY_TEXT), Emphasis::none, std::vector<SamplePoint>(70'000));
  // In order: header and item count, the fixed fields of one item, 255 text indexes, the point
  // count, 65,535 points of 9 bytes, and a table with one empty text.
  EXPECT_EQ(items({9, 1, 0, 1, MAX, true}, decoders()).size(), 12 + 20 + 4 * 255 + 2 + 9 * 65'535 + 8);
  EXPECT_EQ(items_page({.count = 1, .filter = {.dur_min = MAX}}, decoders()).total, 1);
}

TEST_F(DecodedViews, AnUnknownDecoderGivesEmptyAnswers) {
  // Decoder 3 does not exist. The zeros are the item count and the text count.
  EXPECT_EQ(items({9, 3, MIN, MAX, 0, true}, decoders()), frame(0, 0));
  EXPECT_EQ(hex_page({9, 3, 0, 10}, decoders()), frame(0, 0, 0));
  // Just the four edge fields, with no column before them.
  EXPECT_EQ(vac_tile({9, 3, 0, 0, 1, 10}, decoders()), frame(0x7FC00000, 0x7FC00000, 0x7FC00000, 0x7FC00000));
  EXPECT_THAT(vacs({9, 3}, decoders()).vacs, IsEmpty());
}

TEST_F(DecodedViews, HexPagesEndWithTheBytes) {
  add_bytes(1, 10, "abc");
  // The fields are the epoch, the total of 3 and the count of 1, then the byte at index 2.
  EXPECT_EQ(hex_page({9, 1, 2, ALL}, decoders()), frame(1, 3, 1, Channel{1}, 'c', Sample{14}, Sample{15}));
  EXPECT_EQ(hex_page({9, 1, ALL, ALL}, decoders()), frame(1, 3, 0));
}

TEST_F(DecodedViews, CurvesAreListedAndTiled) {
  decoder(1).add_curve({.label = "empty"});
  decoder(1).add_curve({"Supply", "V", "red", 2});
  for (const CurvePoint point : {CurvePoint{0, 1}, {10, 3}, {11, 4}, {12, -2}, {13, 0}}) {
    decoder(1).add_curve_point(1, point);
  }
  // The curve without points is still listed, with default range and span. The other spans samples
  // 0 to 13 and values -2 to 4.
  EXPECT_THAT(vacs({9, 1}, decoders()).vacs,
              ElementsAre(VacInfo{.label = "empty", .size = 1}, VacInfo{1, "V", "red", "Supply", 2, -2, 4, 0, 13}));
  // One column of 5 samples from 10 covers 10 to 14: it opens with 3, closes with 0 and lies
  // between -2 and 4. The point at sample 0 lies at column (0 - 10) / 5 = -2, and no point
  // follows.
  EXPECT_EQ(vac_tile({9, 1, 1, 10, 5, 1}, decoders()), frame(3.F, 0.F, -2.F, 4.F, -2.F, 1.F, NO_VALUE, NO_VALUE));
  // Id -1 names no curve, yet the width is still cut to 8192 columns of 16 bytes. The other 24
  // bytes are the header and the edges.
  EXPECT_EQ(vac_tile({9, 1, -1, 10, 5, ALL}, decoders()).size(), 24 + 16 * 8192);
}

TEST_F(DecodedViews, ItemsAreMergedAndFiltered) {
  add_item(2, 1, 10, 20, {"NACK"});
  add_item(2, 1, 30, 25, {});
  add_item(1, 0, 10, 12, {"Ack"});
  add_item(1, 0, 5, 6, {"start", "ack"});
  // Merged, the items are start, Ack, NACK and the one without contents; Ack and NACK both start
  // at 10, and decoder 1 goes first. `hidden` wins over `sources`, the content filter ignores case
  // and looks at the first content only, and a title filter is ignored. From 12 to 10 still finds
  // items that start by 10 and end at 12 or later. The item from 30 to 25 counts as having length
  // 0 at 30.
  const struct {
    cmd::ItemsPage query;
    std::uint64_t total;
    std::vector<std::string> contents;
  } cases[] = {
      {{.count = 9}, 4, {"start", "Ack", "NACK", ""}},
      {{.offset = 2, .count = 1}, 4, {"NACK"}},
      {{.offset = ALL, .count = ALL}, 4, {}},
      {{.count = 9, .hidden = {1}}, 2, {"NACK", ""}},
      {{.count = 9, .hidden = {1}, .filter = {.sources = {1}}}, 0, {}},
      {{.count = 9, .filter = {.content = "aCk"}}, 2, {"Ack", "NACK"}},
      {{.offset = 1, .count = 1, .filter = {.title = "items have none"}}, 4, {"Ack"}},
      {{.count = 9, .filter = {.channels = {0, 7}}}, 2, {"start", "Ack"}},
      {{.count = 9, .filter = {.from = 12, .to = 10}}, 2, {"Ack", "NACK"}},
      {{.count = 9, .filter = {.from = 30, .dur_max = 0}}, 1, {""}},
      {{.count = 9, .filter = {.dur_min = 2, .dur_max = 9}}, 1, {"Ack"}},
  };
  for (const auto& each : cases) {
    const msg::ItemRows page = items_page(each.query, decoders());
    std::vector<std::string> contents;
    for (const ItemRow& row : page.items) contents.push_back(row.content);
    // The difference of the pointers prints the index of the failing case.
    EXPECT_EQ(std::tie(page.total, contents), std::tie(each.total, each.contents)) << &each - cases;
  }
  // The row keeps the end of 25 as it was added, although the filters treat it differently.
  EXPECT_THAT(items_page({.offset = 3, .count = 1}, decoders()).items, ElementsAre(ItemRow{2, 1, 30, 25, "", 0}));
}

TEST_F(DecodedViews, PacketsStayWithTheirGroups) {
  add_packet(1, false, 0, 1, "orphan");
  add_packet(1, false, 8, 9, "sibling");
  add_packet(1, true, 10, 11, "write");
  add_packet(1, false, 12, 50, "address", "0x40");
  add_packet(1, false, 20, 21, "data", "0x41");
  add_packet(2, true, 5, 6, "idle");
  add_packet(2, true, 10, 15, "read", "0x41");
  // "sibling" starts at 8 but comes before "idle" at 5, because a group moves as a whole by the
  // start of its head. "write" ends at 50, the latest end in its group, while "orphan" is no root
  // and keeps its own end. A matching head brings both children; content "41" matches only the
  // child "data", which brings "write" but not "address".
  const struct {
    RowFilter filter;
    std::string rows;
    std::vector<PacketGroup> groups;
  } cases[] = {
      {{},
       "orphan-1 sibling-9 idle-6 write-50 address-50 data-21 read-15 ",
       {{1, 0, 1}, {2, 5, 0}, {1, 10, 2}, {2, 10, 0}}},
      {{.sources = {2}}, "idle-6 read-15 ", {{2, 5, 0}, {2, 10, 0}}},
      {{.title = "WRITE"}, "write-50 address-50 data-21 ", {{1, 10, 2}}},
      {{.content = "41"}, "write-50 data-21 read-15 ", {{1, 10, 1}, {2, 10, 0}}},
      {{.from = 40}, "write-50 address-50 data-21 ", {{1, 10, 2}}},
      {{.channels = {1}}, "", {}},
  };
  for (const auto& [filter, expected_rows, groups] : cases) {
    const msg::PacketGroups outline = packet_groups({.filter = filter}, decoders());
    EXPECT_EQ(outline.groups, groups) << expected_rows;
    std::string rows;
    // Pages of two rows split groups between them, and joined they must still give the same
    // sequence. Five pages are enough for the seven rows of the longest case.
    for (std::uint32_t offset = 0; offset < 10; offset += 2) {
      const msg::Packets page = packet_page({.offset = offset, .count = 2, .filter = filter}, decoders());
      EXPECT_EQ(page.total, outline.total);
      for (const PacketRow& row : page.packets) rows += row.title + "-" + std::to_string(row.end) + " ";
    }
    EXPECT_EQ(rows, expected_rows);
    // Each row adds one space and no title contains one, so the spaces count the rows.
    EXPECT_EQ(outline.total, std::ranges::count(rows, ' '));
  }
  EXPECT_THAT(packet_page({.offset = 6, .count = 1}, decoders()).packets,
              ElementsAre(PacketRow{2, true, 0, 10, 15, "read", "0x41", "red", ""}));
}

TEST_F(DecodedViews, PagesAreCapped) {
  add_bytes(1, 0, std::string(5000, 'x'));
  for (Sample start = 0; start < 3000; ++start) {
    add_item(1, 0, start, start, {});
    add_packet(1, true, start, start, "");
  }
  // 3000 rows and 5000 bytes exceed the caps, so it is the caps that set these sizes.
  EXPECT_EQ(items_page({.count = ALL}, decoders()).items.size(), 2048);
  EXPECT_EQ(packet_page({.count = ALL}, decoders()).packets.size(), 2048);
  EXPECT_EQ(hex_page_merged({.count = ALL}, decoders()).bytes.size(), 4096);
}

TEST_F(DecodedViews, ALongTextIsCutOnAFullPageAndWholeOnAShortOne) {
  const std::string text(20'000, 'x');
  // A full page has 2048 rows to share 32 MiB per column, which leaves 16,384 bytes for a text.
  // With 100 rows the share is 335,544 bytes, and the 20,000 fit.
  const std::string cut = text.substr(0, 16'384) + "…";
  add_item(1, 0, 0, 0, {text});
  add_packet(1, true, 0, 0, "", text.c_str());
  EXPECT_EQ(items_page({.count = ALL}, decoders()).items.at(0).content, cut);
  EXPECT_EQ(packet_page({.count = ALL}, decoders()).packets.at(0).content, cut);
  EXPECT_EQ(items_page({.count = 100}, decoders()).items.at(0).content, text);
  // With a count of 0 no row is on the page, so the division by the page size is never reached.
  EXPECT_THAT(items_page({.count = 0}, decoders()).items, IsEmpty());
}

TEST_F(DecodedViews, BytesAreMergedAndSearched) {
  add_bytes(1, 0, "baaba");
  add_bytes(2, 0, "aaaab");  // Together: baaaaabaab.
  // Starts are equal in pairs, with decoder 1 first: index 1 is the first byte of decoder 2, index
  // 2 the second of decoder 1.
  const msg::HexRows page = hex_page_merged({.offset = 1, .count = 2}, decoders());
  EXPECT_EQ(page.total, 10);
  EXPECT_THAT(page.bytes, ElementsAre(HexRow{2, 0, 1, 'a'}, HexRow{1, 2, 3, 'a'}));

  // `match` holds the index, its ordinal and the number of matches. "aa" occurs at 1, 2, 3, 4 and
  // 7, overlaps included. Forwards from 8 the search wraps to 1, and backwards from 0 it wraps to
  // 7. "aabaab" matches across bytes of both decoders; hiding decoder 2 leaves "baaba", where
  // "aba" is at 2. An empty pattern finds nothing, nor does one of 11 bytes in 10.
  const struct {
    std::string_view pattern;
    std::uint64_t from;
    bool backwards;
    std::tuple<std::optional<std::uint64_t>, int, int> match;
    std::vector<InstanceId> hidden;
  } cases[] = {
      {"aa", 2, false, {2, 2, 5}},    {"aa", 5, false, {7, 5, 5}},          {"aa", 8, false, {1, 1, 5}},
      {"aa", 6, true, {4, 4, 5}},     {"aa", 0, true, {7, 5, 5}},           {"aab", 0, false, {4, 1, 2}},
      {"aabaab", 0, true, {4, 1, 1}}, {"aba", 0, false, {2, 1, 1}, {2}},    {"", 0, false, {{}, 0, 0}},
      {"bb", 0, false, {{}, 0, 0}},   {"baaaaabaaba", 0, true, {{}, 0, 0}},
  };
  for (const auto& [pattern, from, backwards, match, hidden] : cases) {
    const auto found = hex_find({9, {pattern.begin(), pattern.end()}, from, backwards, hidden}, decoders());
    EXPECT_EQ(std::tuple(found.index, int(found.ordinal), int(found.count)), match) << pattern << " from " << from;
  }
}

}  // namespace
}  // namespace korvane
