/*
 * Plays decoder and reader against the output store and compares what readers see with plain
 * values computed beside it. The tests of the store get their writer from a clear, and what a
 * reader must see is flushed first; the threaded test also reads while the writer is still adding.
 * The last two tests leave the store out and drive the merge of row lists and the summary of a
 * curve directly, each over an OutputMemory of its own.
 */
#include "script/items.h"

#include <cmath>
#include <random>

#include <gmock/gmock.h>

#include "core/thread.h"
#include "script/output/merge.h"
#include "script/output/output.h"

namespace korvane {
namespace {

using testing::ElementsAre;

/// Start and end. The tests give every item an end of its own, which tells equal starts apart.
using Span = std::pair<Sample, Sample>;

std::vector<Span> spans_of(const auto& list) {
  std::vector<Span> spans;
  for (std::size_t index = 0; index < list.size(); ++index) spans.emplace_back(list[index].start, list[index].end);
  return spans;
}

TEST(DecoderItems, SortsItemsStablyWhateverTheirOrder) {
  std::mt19937 random(1);
  // The start of item n: runs of three equal starts going up, such runs going down, every tenth
  // item falling back to tie with the one nine before it, all starts equal, and random ones with
  // many ties.
  const std::function<Sample(Sample)> orders[] = {
      [](Sample n) { return n / 3; },
      [](Sample n) { return -n / 3; },
      [](Sample n) { return n % 10 == 9 ? n - 9 : n; },
      [](Sample) { return 7; },
      [&](Sample) { return Sample(random() % 500); },
  };
  for (const auto& start_of : orders) {
    DecoderItems store;
    DecoderWriter writer = store.clear();
    std::vector<Span> expected;
    std::vector<std::pair<ItemList, std::vector<Span>>> earlier;
    for (Sample n = 0; n < 10'000; ++n) {
      expected.emplace_back(start_of(n), n);
      writer.add_item(0, expected.back().first, n, {});
      // Lists are kept at n = 2999, 5999 and 8999, and the last 1,000 items come after them, so
      // each kept list has later insertions to withstand.
      if (n % 3000 != 2999) continue;
      writer.flush();
      // What was sorted before stands in front of the newer items, so sorting the whole again
      // still leaves equal starts in the order in which they were added.
      std::ranges::stable_sort(expected, {}, &Span::first);
      earlier.emplace_back(store.output()->items(), expected);
    }
    writer.flush();
    std::ranges::stable_sort(expected, {}, &Span::first);
    EXPECT_EQ(spans_of(store.output()->items()), expected);
    EXPECT_EQ(store.last_item_end(), expected.back().second);
    for (const auto& [list, as_it_was] : earlier) EXPECT_EQ(spans_of(list), as_it_was);

    // The range takes an item that ends at 2500 but not one that starts at 3000, and drops those
    // shorter than 5. In the third order most items have length 0, so just the tenth ones stay:
    // from 2500 to 2509 up to 2990 to 2999, 50 in all.
    const auto is_outside = [](Span span) {
      return span.first >= 3000 || span.second < 2500 || span.second - span.first < 5;
    };
    std::erase_if(expected, is_outside);
    EXPECT_EQ(spans_of(store.output()->items().items_in_range(2500, 3000, 5)), expected);
  }
}

TEST(DecoderItems, AClearCutsOffTheOldWriterButNotItsReaders) {
  DecoderItems store;
  DecoderWriter old_writer = store.clear();
  old_writer.add_item(0, 1, 2, std::array{old_writer.intern("old")});
  old_writer.flush();
  const auto old_output = store.output();
  const std::uint64_t old_generation = store.generation();

  // The new writer is dropped at once: the clear alone has to cut off the old one.
  store.clear();
  const std::uint64_t generation = store.generation();
  old_writer.add_byte({3, 4, 0, 5});
  old_writer.flush();

  EXPECT_GT(generation, old_generation);
  // The old writer's byte and flush went to the output it still holds, so they are no change of
  // the store.
  EXPECT_EQ(store.generation(), generation);
  EXPECT_EQ(store.item_count(), 0);
  EXPECT_EQ(store.output()->bytes().size(), 0);
  EXPECT_EQ(store.output()->epoch(), old_output->epoch() + 1);
  EXPECT_EQ(old_output->text(old_output->first_content(old_output->items()[0])), "old");
}

TEST(DecoderItems, CountsARepeatedTextOnce) {
  // The store is gone after this line; the writer's share in the output keeps that alive.
  DecoderWriter writer = DecoderItems().clear();
  const std::string text(10'000, 'x');
  for (int n = 0; n < 100; ++n) writer.add_item(0, n, n, std::array{writer.intern(text), writer.intern("x")});
  // One copy of the long text and 100 items must be counted, yet the total stays below 20,000
  // bytes, which a second copy of the text would exceed.
  EXPECT_GT(writer.byte_size(), text.size() + 100 * sizeof(DecItem));
  EXPECT_LT(writer.byte_size(), 2 * text.size());
}

TEST(DecoderItems, ReadersSeeWholeRecordsWhileADecoderWrites) {
  constexpr Sample COUNT = 30'000;
  DecoderItems store;
  // The clear runs in this thread as the lambda is built, so the output taken below is already the
  // one that the writer fills.
  const auto decoder = start_thread("decoder", [writer = store.clear()]() mutable {
    const std::size_t curve = writer.add_curve({});
    for (Sample n = 0; n < COUNT; ++n) {
      // The exclusive or shuffles the starts within each eight: 0 to 7 become 5, 4, 7, 6, 1, 0, 3,
      // 2. The end, the text and the point all carry n, so a reader can tell whether they belong
      // together.
      writer.add_item(0, n ^ 5, n, std::array{writer.intern(std::to_string(n))}, Emphasis::none, {{{n, 1}}});
      writer.add_byte({n, n, 0, std::uint8_t(n)});
      writer.add_curve_point(curve, {n, double(n)});
    }
    // Without this the reader's loop, which ends once it has seen all the items, could wait for
    // good.
    writer.flush();
  });
  const auto output = store.output();
  for (std::size_t seen = 0; seen < COUNT;) {
    const ItemList items = output->items();
    seen = items.size();
    if (seen == 0) continue;
    // This is the item with the greatest start, not always the newest, so it is checked against
    // its own end rather than against the count.
    const DecItem& item = items[seen - 1];
    ASSERT_EQ(output->text(output->first_content(item)), std::to_string(item.end));
    ASSERT_EQ(output->points(item)[0].sample, item.end);
    const ByteList bytes = output->bytes();
    ASSERT_EQ(bytes.find(Sample(bytes.size()) - 1), bytes.size() - 1);
    // An item is added before the curve point of its round, so the newest point may be missing:
    // 100 items seen ask for a maximum of 98, not 99.
    ASSERT_GE(output->curve(0).value_range()->max, double(seen) - 2);
  }
}

TEST(Merge, SeekingLandsWhereWalkingDoes) {
  std::mt19937 random(2);
  constexpr Sample EXTREMES[] = {std::numeric_limits<Sample>::min(), std::numeric_limits<Sample>::max()};
  OutputMemory memory;
  using Log = RowLog<DecPacket>;
  Log logs[] = {Log(memory), Log(memory), Log(memory), Log(memory)};
  for (Sample n = 0; n < 900; ++n) {
    // Many ties, rows out of order, children, and one list that stays empty.
    const Sample start = n < 6 || n > 880 ? EXTREMES[n > 880] : n / 20 + Sample(random() % 4);
    // Three logs share the rows and the fourth gets none. The end is n, which names a row even
    // among equal starts.
    logs[random() % 3].push_back({start, n, 0, 0, 0, 0, 0, random() % 3 != 0});
  }
  const std::vector lists{logs[0].view(), logs[3].view(), logs[1].view(), logs[2].view()};
  Merge walking(lists);
  Merge seeking(lists);
  for (std::uint64_t offset = 0; offset < 900; ++offset) {
    // The seek comes after the previous round's step, so it must land rightly from a position
    // already in use, while the other merge takes one step a round.
    seeking.seek(offset);
    ASSERT_EQ(seeking[*seeking.next()].end, walking[*walking.next()].end) << offset;
  }
  EXPECT_FALSE(walking.next());
  seeking.seek(std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(seeking.next());
}

TEST(Vac, TilesSummariseThePointsOfEachColumn) {
  OutputMemory memory;
  Vac curve({}, memory);
  EXPECT_FALSE(curve.span());
  // A point without a number adds nothing to the range of values, but its sample counts: the span
  // below begins at 5.
  curve.add({5, NAN});
  EXPECT_FALSE(curve.value_range());
  curve.add({50, 7});
  for (Sample n = 100; n < 1100; ++n) curve.add({n, n == 300 ? -1 : n == 400 ? 5000 : n == 500 ? NAN : double(n)});
  curve.add({3100, 9});

  std::array<CurveColumn, 3> columns;
  // Three columns of 1,000 samples from 100 on cover 100 to 3099. The points at 50 and 3100 fall
  // just outside and come back as edges, at (50 - 100) / 1000 = -0.05 and (3100 - 100) / 1000 = 3
  // columns.
  const CurveEdges edges = curve.tile(100, 1000, columns);
  EXPECT_THAT((std::array{columns[0].first, columns[0].last, columns[0].min, columns[0].max}),
              ElementsAre(100, 1099, -1, 5000));
  EXPECT_TRUE(std::isnan(columns[1].first) && std::isnan(columns[2].max));
  EXPECT_THAT((std::array{edges.before.column, edges.before.value, edges.after.column, edges.after.value}),
              ElementsAre(-0.05F, 7, 3, 9));
  EXPECT_EQ(curve.value_range()->min, -1);
  EXPECT_EQ(curve.span(), Span(5, 3100));

  // No column can be laid out with such a width, so neither the columns nor the edges may hold a
  // value.
  for (const double spp : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    std::array<CurveColumn, 1> untouched;
    EXPECT_TRUE(std::isnan(curve.tile(100, spp, untouched).before.value) && std::isnan(untouched[0].first)) << spp;
  }
}

}  // namespace
}  // namespace korvane
