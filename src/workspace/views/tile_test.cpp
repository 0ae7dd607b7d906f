/*
 * Draws tiles from two small stores and compares the first byte of each cell, then checks the
 * limits on width and reply size.
 */
#include "workspace/views/tile.h"

#include <gtest/gtest.h>

#include "support/stores.h"

namespace korvane {
namespace {

/// The flags of each cell, row after row.
Bytes flags_of(const cmd::Tile& request) {
  // Channel 0 has an edge at 15 and channel 1 is constantly high, both up to 20; channel 2 has no
  // store. At 10 samples per cell, the third cell begins at 20 and is blank.
  const BinaryReply reply = render_tile(request, {store_of({15}, 20), TrsStore::constant(true, 20)}, 20).value();
  Bytes flags;
  for (std::size_t at = BINARY_REPLY_HEADER_BYTES; at < reply.size(); at += 4) flags.push_back(reply[at]);
  return flags;
}

TEST(Tile, HasARowForEachListedChannel) {
  EXPECT_EQ(flags_of({.spp = 10, .width = 3, .channels = {1, 2, 0, 1}}),
            (Bytes{13, 13, 0, 0, 0, 0, 1, 9, 0, 13, 13, 0}));
  EXPECT_EQ(flags_of({.spp = 10, .width = 10'000, .channels = {0, 1, 2}}).size(), 3 * 8192);
  EXPECT_EQ(render_tile({.id = 7, .channels = {0}}, {}, 0), (Bytes{'6', 'N', 'R', 'K', 7, 0, 0, 0}));
}

TEST(Tile, ReplaysGenerationRowsOnly) {
  cmd::Tile request{.spp = 10, .width = 4, .channels = {0}, .replay_until = 40};
  EXPECT_EQ(flags_of(request), (Bytes{1, 9, 0, 0}));
  request.generator = true;
  // The two cells past the data now have the flags of those 20 samples earlier, each with 16
  // added.
  EXPECT_EQ(flags_of(request), (Bytes{1, 9, 17, 25}));
}

TEST(Tile, RefusesAReplyAbove64MiB) {
  cmd::Tile request{.spp = 1, .width = 8192, .channels = std::vector<Channel>(2047)};
  EXPECT_TRUE(render_tile(request, {}, 0));
  request.channels.push_back(0);
  EXPECT_FALSE(render_tile(request, {}, 0));
}

}  // namespace
}  // namespace korvane
