#include "device-hw/rv60/parser.h"

#include <gmock/gmock.h>

#include "simulators/parser_checks.h"
#include "simulators/rv60.h"

namespace korvane::rv60 {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr Channel CHANNELS = 9;

/// Each character is a sample: '0' and '1' are channel 0's level, and '2' and '3' the same with the trigger bit.
Bytes record(std::string_view samples, std::uint8_t run = 0) {
  auto bits = static_cast<unsigned __int128>(0x80 | run) << 120;
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const int digit = samples[index] - '0';
    bits |= static_cast<unsigned __int128>(digit % 2 | digit / 2 << 9) << 10 * index;
  }
  Bytes bytes;
  append_le(bytes, bits);
  return bytes;
}

struct Parse : ParsedStream<Rv60StreamParser> {
  Parse(ByteView stream, WindowSize size, std::size_t block_size = 1 << 24)
      : ParsedStream(CHANNELS, stream, block_size, size, true) {}
};

TEST(Rv60Parser, GivesThePlayedSignalHoweverTheStreamIsCut) {
  const KnownSignal signal = KnownSignal::random(CHANNELS, 200'000, 2000);
  const Bytes stream = stream_start(rv60_records(signal, 50'003), 32'000);
  expect_window_however_cut<Parse>(stream, signal, 50'003);
}

TEST(Rv60Parser, NeverStoresTheFirstSamplesNorTrustsAStaleTriggerBit) {
  const Parse parse(joined({record("232323232323"), record("233333111000"), record("002222233333")}), {100, 100});
  EXPECT_EQ(parse.run.status().trigger_sample, 27);
  EXPECT_THAT(parse.transitions()[0], ElementsAre(LevelChange{0, true}, LevelChange{22, false}, LevelChange{32, true}));
}

TEST(Rv60Parser, DoesNotCountTheRestBeforeTheTriggerAsTimeAfterIt) {
  const Bytes stream = joined({record(""), record(""), record("333333333333", 100), record("222222222222", 1)});
  const Parse parse(stream, {10, 30}, 16);
  EXPECT_EQ(parse.run.status().progress, 40);
  EXPECT_THAT(edges_of(parse.handle.stores[0]), ElementsAre(10, 34));
}

TEST(Rv60Parser, SearchesForRecordsOnlyBeforeTheTrigger) {
  const Bytes armed = joined({Bytes(5, 0), record(""), record("")});
  const Bytes triggered = joined({armed, record("002222233333")});
  EXPECT_THAT(Parse(armed, {10, 100}).transitions()[0], IsEmpty());

  const Parse cut_short(joined({triggered, Bytes(16, 0)}), {10, 100});
  EXPECT_EQ(cut_short.outcome.error(), "stream misaligned at byte 53 (alignment marker missing)");
  EXPECT_THAT(edges_of(cut_short.handle.stores[0]), ElementsAre(15));

  EXPECT_TRUE(Parse(joined({triggered, Bytes(16, 0)}), {10, 9}).outcome) << "the capture was complete by then";
  EXPECT_EQ(Parse(Bytes(2 << 20, 0), {10, 100}).outcome.error(),
            "stream misaligned at byte 1048576 (alignment marker missing)");
}

}  // namespace
}  // namespace korvane::rv60
