/*
 * Checks the layout read from trigger words, and that the parser puts a simulated ring memory back
 * in order for different origins and block sizes.
 */
#include "device-hw/nx/parser.h"

#include "simulators/nx.h"
#include "simulators/parser_checks.h"

namespace korvane::nx {
namespace {

const NxConfig CONFIG{.model = DeviceModel::from_id("nx25"), .depth = 256'000};

TEST(NxRing, IsLaidOutByTheTriggerWord) {
  // 0x000A10 puts the trigger at word 162 and the origin 2 words earlier, at byte 160 * 2 = 320.
  // The low digits 2, 7 and E bring the trigger 1, 2 and 3 samples forward.
  const struct {
    std::uint32_t word;
    std::size_t origin;
    Sample trigger_sample;
  } cases[] = {{0x000A10, 320, 8}, {0x000A1E, 320, 5},     {0x000A17, 320, 6},
               {0x000A12, 320, 7}, {0x000000, 128'000, 4}, {64'001 << 4, 128'000, 8}};
  for (const auto& [word, origin, trigger_sample] : cases) {
    const RingLayout layout = RingLayout::decode(word, CONFIG).value();
    EXPECT_EQ(std::pair(layout.origin, layout.trigger_sample), std::pair(origin, trigger_sample)) << word;
  }
  EXPECT_FALSE(RingLayout::decode(64'002 << 4, CONFIG));
}

TEST(NxParser, UnrollsTheRingHoweverItIsCut) {
  const KnownSignal signal = KnownSignal::random(4, 300'000, 2000);
  // Origin 0 holds nothing back, and 128,000 holds back the whole memory.
  for (const std::size_t origin : {0, 1000, 128'000}) {
    const Bytes memory = nx_memory(signal, 77, CONFIG.depth, origin);
    for (const std::size_t block_size : {1, 999, 1000, 1 << 20}) {
      const ParsedStream<NxStreamParser> parse(4, memory, block_size, CONFIG, origin);
      ASSERT_TRUE(parse.parser.done());
      EXPECT_EQ(parse.run.status().progress, 256'000);
      expect_stores_hold(parse, signal, 77, 77 + 255'999);
    }
  }
}

}  // namespace
}  // namespace korvane::nx
