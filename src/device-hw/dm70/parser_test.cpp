/*
 * Checks the DM70 parser on hand-made records and simulated signals: the same result for any
 * cutting of the stream, the search for the first record, the limit of the history, and progress
 * after each block.
 */
#include "device-hw/dm70/parser.h"

#include <gmock/gmock.h>

#include "device-hw/stream_pump.h"
#include "simulators/dm70.h"
#include "simulators/parser_checks.h"

namespace korvane::dm70 {
namespace {

using testing::ElementsAre;

struct Parse : ParsedStream<Dm70StreamParser> {
  Parse(ByteView stream, WindowSize size, std::size_t block_size = 4096)
      : ParsedStream(4, stream, block_size, size, true) {}
};

// Little-endian, so the last byte holds the marker and a run count of 0: ten low samples.
const Bytes LOW = {0, 0, 0, 0, 0, 0, 0, 0x80};
// 50 samples, enough to cover the warm-up of 41.
const Bytes WARM_UP = joined({LOW, LOW, LOW, LOW, LOW});
/// After 50 quiet samples: one that is triggered, with channel 0 high, then nine that are low.
const Bytes TRIGGER = {0x11, 0, 0, 0, 0, 0, 0, 0x85};

TEST(Dm70Parser, GivesThePlayedSignalHoweverTheStreamIsCut) {
  const KnownSignal signal = KnownSignal::random(4, 200'000, 2000);
  expect_window_however_cut<Parse>(stream_start(dm70_records(signal, 50'003), 32'000), signal, 50'003);
}

TEST(Dm70Parser, SearchesOnlyForItsFirstRecord) {
  const Parse parse(joined({Bytes(3, 0), WARM_UP, TRIGGER, Bytes(8, 0)}), {1000, 1000});
  // 3 stray bytes, 40 of warm-up and 8 of the trigger record put the zeros at byte 51. The trigger
  // falls on sample 50 + 50 + 1 = 101.
  EXPECT_EQ(parse.outcome.error(), "stream misaligned at byte 51 (alignment marker missing)");
  EXPECT_THAT(edges_of(parse.handle.stores[0]), ElementsAre(101, 102));
  EXPECT_EQ(Parse(Bytes(70'000, 0), {10, 10}).outcome.error(),
            "stream misaligned at byte 65536 (alignment marker missing)");
}

TEST(Dm70Parser, BeginsNoEarlierThanItsHistoryReaches) {
  // Channel 0 changes at each sample: 1,500,000 times, from position 51 on.
  const Bytes toggling = {0x01, 0x04, 0x10, 0x40, 0x00, 0x01, 0x00, 0x80};
  Bytes stream = WARM_UP;
  for (int record = 0; record < 150'000; ++record) append(stream, toggling);
  append(stream, TRIGGER);
  const Parse parse(stream, {5'000'000, 5});
  // The trigger is at position 1,500,101. The history keeps the last 1,000,000 changes, the oldest
  // at 500,051, so the window begins one sample earlier, at 500,050.
  EXPECT_EQ(parse.run.status().trigger_sample, 1'000'051);
  EXPECT_EQ(edges_of(parse.handle.stores[0]).front(), 1);
}

TEST(Dm70Parser, IsPublishedAfterEveryBlockThatItReads) {
  OfflineCapture capture(4);
  Dm70StreamParser parser(capture.run, {100, 1000}, true);
  const std::vector<Bytes> blocks = {WARM_UP, TRIGGER, LOW, LOW, LOW};
  std::vector<Sample> published;
  const auto read = [&]() -> Result<Bytes> {
    published.push_back(capture.run.status().progress);
    return published.size() <= blocks.size() ? blocks[published.size() - 1] : Bytes();
  };
  EXPECT_EQ(pump_stream(capture.run, parser, 0ms, read), StreamEnd::silent);
  // Each entry is taken before a read. The trigger at 101 with 100 samples before it starts the
  // window at 1; its record ends at 110, hence 109, and each quiet record adds 10.
  EXPECT_THAT(published, ElementsAre(0, 0, 109, 119, 129, 139));
}

}  // namespace
}  // namespace korvane::dm70
