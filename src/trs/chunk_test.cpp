/*
 * Checks the byte form of transitions against worked examples, then the chunks made from such
 * bytes. The chunk tests cover what is derived from the bytes, what is refused, and how long the
 * bytes live. They share all_ones, which makes one transition of a chosen length, beyond the limit
 * if asked.
 */
#include "trs/chunk.h"

#include <gtest/gtest.h>

#include "trs/encoding.h"

namespace korvane {
namespace {

/// A transition of `size` bytes with every bit of its distance set.
Bytes all_ones(std::size_t size) {
  Bytes bytes(size, 0xFD);
  bytes.back() = 0xFC;
  return bytes;
}

TEST(TrsEncoding, UsesTheFewestBytes) {
  // For 1100 the distance is 100 = 1 * 64 + 36, so the bytes are 36 << 2 | 1 = 0x91 and 1 << 2 =
  // 0x04. Sample 999 lies before the base, so its distance wraps to 64 set bits: ten full groups
  // and a last one of 4 bits, 0x3C.
  const struct {
    LevelChange change;
    Bytes bytes;
  } cases[] = {
      {{1000, true}, {0x02}},        {{1005, false}, {0x14}},
      {{1063, false}, {0xFC}},       {{1064, true}, {0x03, 0x06}},
      {{1100, false}, {0x91, 0x04}}, {{999, false}, {0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0x3C}},
  };
  for (const auto& [change, bytes] : cases) {
    std::array<std::uint8_t, TRS_MAX_BYTES> buffer;
    EXPECT_EQ(Bytes(buffer.data(), encode_transition(buffer.data(), 1000, change.sample, change.level)), bytes);
    const std::uint8_t* at = bytes.data();
    EXPECT_TRUE(decode_transition(at, 1000) == change) << change.sample;
    EXPECT_EQ(at, bytes.data() + bytes.size());
  }
}

TEST(TrsChunk, FromBytesFindsTheCountAndTheLastSample) {
  // The 21 bytes fill two words and leave five for the bytewise loops. Of the 66 bits in
  // all_ones(11) the top two are shifted out, which leaves a distance of -1.
  const struct {
    Bytes bytes;
    std::uint32_t count;
    Sample last;
  } cases[] = {{{}, 0, 1000}, {{0x02, 0x14, 0x03, 0x06}, 3, 1064}, {Bytes(21, 0x04), 21, 1001}, {all_ones(11), 1, 999}};
  ChunkArena arena;
  for (const auto& [bytes, count, last] : cases) {
    const auto chunk = TrsChunk::from_bytes(1000, bytes, arena);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->count, count);
    EXPECT_EQ(chunk->last, last);
    EXPECT_TRUE(std::ranges::equal(chunk->bytes(), bytes));
  }
}

TEST(TrsChunk, FromBytesRefusesUnfinishedAndOverlongTransitions) {
  ChunkArena arena;
  // The bytes in front shift the long transition to each offset within a word.
  for (std::size_t before = 0; before < 16; ++before) {
    // A size of 1 would not do: without its only byte, what remains is whole and accepted.
    for (std::size_t size = 2; size < 20; ++size) {
      Bytes bytes(before, 0x02);
      append(bytes, all_ones(size));
      EXPECT_EQ(TrsChunk::from_bytes(0, bytes, arena).has_value(), size <= 11) << before << " " << size;
      bytes.pop_back();
      EXPECT_FALSE(TrsChunk::from_bytes(0, bytes, arena)) << before << " " << size;
    }
  }
}

TEST(TrsChunk, BytesOutliveTheirArena) {
  // Enough for slabs of every size, with one chunk that is larger than any slab.
  const auto bytes_of_chunk = [](std::size_t index) { return Bytes(index == 5000 ? 3 << 20 : 499, index % 128 * 2); };
  // The bytes are even, so each is a transition of its own and none is refused.
  std::vector<TrsChunk> chunks;
  for (ChunkArena arena; chunks.size() < 12'000;) {
    chunks.push_back(TrsChunk::from_bytes(0, bytes_of_chunk(chunks.size()), arena).value());
  }
  // The arena ended with the loop above, so only the chunks keep the bytes alive here.
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    ASSERT_EQ(text_of(chunks[index].bytes()), text_of(bytes_of_chunk(index))) << index;
  }
}

}  // namespace
}  // namespace korvane
