#include "workspace/files/trs_dump.h"

#include <fstream>

#include <gmock/gmock.h>

#include "core/platform/memory.h"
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

/// A figure of this process's memory from its status, such as "VmHWM", the most that has been resident.
std::uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) << 10;
  }
  return 0;
}

/// The most memory that `read` takes at once beyond what was resident before it, which the allocator has given
/// back.
std::uint64_t peak_of(const std::function<void()>& read) {
  release_free_memory();
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = status_bytes("VmRSS");
  read();
  return status_bytes("VmHWM") - before;
}

/// The kernel counts resident pages in batches, so its figures may be off by that much.
constexpr std::uint64_t COUNTING_SLACK = std::uint64_t{1} << 20;

/// A dump of `count` chunks, each of the size that `size_of` gives its index, and of transitions 4 samples apart.
Bytes dump_of_chunks(std::uint32_t count, const std::function<std::uint32_t(std::uint32_t)>& size_of) {
  Bytes dump = {'T', 'R', 'S', '1', 0};
  append_le(dump, Sample{1}, count);
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::uint32_t size = size_of(index);
    append_le(dump, Sample{0}, size);
    dump.resize(dump.size() + size, 0x12);
  }
  return dump;
}

TEST(TrsDump, ItsReadingHoldsNoMoreThanItsEstimateAndNearlyThat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer keeps memory of its own for each allocation";
#endif
  // Chunks as a capture makes them, and as a damaged or hostile file may have them. The estimate knows only their
  // number and the dump's length, so for a mixture it is the most that so many chunks in so many bytes can take.
  struct Case {
    std::uint32_t count;
    std::function<std::uint32_t(std::uint32_t)> size_of;
    bool reaches_the_estimate = true;
  };
  const Case cases[] = {
      {4'000'000, [](std::uint32_t) { return 0; }},
      {3'000'000, [](std::uint32_t) { return 1; }},
      {100'000, [](std::uint32_t) { return 500; }},
      {1, [](std::uint32_t) { return 60'000'000; }},
      {2'000'000, [](std::uint32_t index) { return index % 3; }, false},
  };
  for (const auto& [count, size_of, reaches_the_estimate] : cases) {
    const Bytes dump = dump_of_chunks(count, size_of);
    const std::uint64_t estimate = trs_dump_memory(count, dump.size());
    TrsStorePtr store;
    const std::uint64_t peak = peak_of([&] { store = read_in_blocks(dump, 128 << 10).value(); });
    EXPECT_LE(peak, estimate + COUNTING_SLACK) << count << " chunks in " << dump.size() << " bytes";
    if (reaches_the_estimate) {
      EXPECT_GE(peak, estimate * 0.95) << count << " chunks in " << dump.size() << " bytes";
    }
  }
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
