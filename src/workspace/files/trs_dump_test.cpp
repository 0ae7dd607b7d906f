#include "workspace/files/trs_dump.h"

#include <gmock/gmock.h>

#include "support/stores.h"

namespace korvane {
namespace {

Bytes dump_of(const TrsStorePtr& store) {
  Blocks blocks = write_trs_dump(store->snapshot());
  Bytes dump;
  for (ByteView block = blocks().value(); !block.empty(); block = blocks().value()) append(dump, block);
  return dump;
}

Blocks in_blocks(ByteView dump, std::size_t block_size) {
  return [dump, block_size]() mutable -> IoResult<ByteView> {
    const ByteView block = dump.first(std::min(block_size, dump.size()));
    dump = dump.subspan(block.size());
    return block;
  };
}

IoResult<TrsStorePtr> read_in_blocks(ByteView dump, std::size_t block_size) {
  return read_trs_dump(in_blocks(dump, block_size), dump.size());
}

/// The start of a dump that claims `chunks` chunks, the first of them of `size` bytes, and goes on with `rest`.
Bytes claiming(std::uint32_t chunks, std::uint32_t size, const Bytes& rest) {
  Bytes dump = {'T', 'R', 'S', '1', 0};
  append_le(dump, Sample{100}, chunks, Sample{0}, size);
  append(dump, rest);
  return dump;
}

TEST(TrsDump, HasTheDocumentedLayout) {
  const Bytes header = {'T', 'R', 'S', '1', 1, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  const Bytes chunk = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x02, 0x14, 0x03, 0x06};
  Bytes expected = header;
  append(expected, chunk);
  EXPECT_EQ(dump_of(store_of({5, 64}, 300, true)), expected);
  EXPECT_EQ(dump_of(std::make_shared<TrsStore>()).size(), header.size());
}

TEST(TrsDump, ReadsBackTheSameChunksHoweverTheBytesArrive) {
  std::vector<Sample> edges;
  for (Sample edge = 1; edges.size() < 100'000; edge += 1 + edge % 977) edges.push_back(edge);
  const TrsStorePtr store = store_of(edges, edges.back() + 9);
  const Bytes dump = dump_of(store);
  EXPECT_EQ(dump.size(), trs_dump_size(*store->snapshot()));
  for (const std::size_t block_size : {std::size_t{1}, std::size_t{499}, dump.size()}) {
    const TrsStorePtr read = read_in_blocks(dump, block_size).value();
    EXPECT_EQ(edges_of(read), edges);
    EXPECT_EQ(dump_of(read), dump);
  }
}

TEST(TrsDump, SaysWhatIsWrong) {
  const std::pair<Bytes, const char*> cases[] = {
      {{'{', '}', ' ', ' '}, "not a transition dump"},
      {claiming(500'000'001, 0, {}), "implausible chunk count"},
      {claiming(500'000'000, 0, {}), "unexpected end of data"},
      {claiming(1, 0xFFFF'FFFF, {0x01}), "unexpected end of data"},
      {claiming(1, 2, {0x00, 0x01}), "truncated transition chain"},
      {claiming(1, 12, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}), "truncated transition chain"},
  };
  for (const auto& [dump, reason] : cases) {
    const IoResult<TrsStorePtr> read = read_in_blocks(dump, 7);
    ASSERT_FALSE(read) << reason;
    EXPECT_EQ(read.error().text, reason);
  }
  EXPECT_TRUE(read_in_blocks(claiming(1, 0, {'m', 'o', 'r', 'e'}), 7));
}

}  // namespace
}  // namespace korvane
