#include "device-hw/rv40/parser.h"

#include <gmock/gmock.h>

#include "simulators/parser_checks.h"
#include "simulators/rv40.h"

namespace korvane::rv40 {
namespace {

using testing::ElementsAre;

struct Parse : ParsedStream<Rv40StreamParser> {
  Parse(ByteView stream, WindowSize size, std::size_t block_size = 2, StateEdge edge = StateEdge::none)
      : ParsedStream(9, stream, block_size, size, true, edge, Channel{1}) {}
};

TEST(Rv40Parser, GivesThePlayedSignalHoweverTheStreamIsCut) {
  const KnownSignal signal = KnownSignal::random(9, 200'000, 2000);
  expect_window_however_cut<Parse>(stream_start(rv40_words(signal, 50'003), 32'000), signal, 50'003);
}

TEST(Rv40Parser, DoesNotCountTheRestBeforeTheTriggerAsTimeAfterIt) {
  const Parse parse(Bytes{0x00, 0x01, 0x80, 0x7F, 0x80, 0x05, 0x80, 0x3F}, {100, 30});
  EXPECT_EQ(parse.run.status().trigger_sample, 64);
  EXPECT_EQ(parse.run.status().progress, 94);
  EXPECT_THAT(edges_of(parse.handle.stores[0]), ElementsAre(64, 69));
}

TEST(Rv40Parser, EndsTheCaptureAtTheWordThatFillsTheWindow) {
  // After the trigger, channel 2 rises at sample 1 and falls at 3, the last one. The next word takes no time, so its
  // rise would still be at sample 3, were it not past the end.
  const Bytes stream = {0x80, 0x01, 0x81, 0x01, 0x80, 0x02, 0x81, 0x00, 0x80, 0x01, 0x81, 0x01};
  for (const std::size_t block_size : {2, 5, 10, 12}) {
    SCOPED_TRACE(block_size);
    const Parse parse(stream, {0, 3}, block_size);
    EXPECT_TRUE(parse.parser.done());
    EXPECT_EQ(parse.run.status().progress, 3);
    EXPECT_THAT(edges_of(parse.handle.stores[2]), ElementsAre(1, 3));
  }
}

TEST(Rv40Parser, DropsTheWordsBetweenClockEdgesWithTheirTriggerBit) {
  // The clock is the second byte's highest bit. Being high at first is no rising edge.
  const Bytes stream = {0x80, 0x80, 0x00, 0x00, 0x00, 0x80, 0x80, 0x40, 0x00, 0x80, 0x00, 0x00, 0x80, 0xC0};
  const Parse parse(stream, {100, 100}, 2, StateEdge::rising);
  EXPECT_EQ(parse.run.status().trigger_sample, 3);
  EXPECT_THAT(edges_of(parse.handle.stores[0]), ElementsAre(3));
}

}  // namespace
}  // namespace korvane::rv40
