#include "device-hw/tk800/parser.h"

#include <gmock/gmock.h>

#include "device-hw/tk800/model.h"
#include "simulators/tk800_records.h"
#include "support/stores.h"

namespace korvane::tk800 {
namespace {

using testing::ElementsAre;

/// A parser with all that it writes to.
struct Group {
  Group(WindowSize size, TriggerPlace& place, std::size_t history_capacity = 1000)
      : parser(0, CaptureWindow(writers, size, history_capacity), place, &sync_points) {}

  void parse(const std::vector<Bytes>& records) {
    for (const Bytes& record : records) ASSERT_TRUE(parser.feed(record));
    parser.flush();
    parser.settle(true);
  }

  TrsStores stores = make_stores(GROUP_CHANNELS);
  std::vector<TrsWriter> writers = take_writers(stores);
  OciSyncPoints sync_points;
  Tk800GroupParser parser;
};

const Bytes LOW = tk800_samples_record({});
const Bytes PULSE = tk800_samples_record({0, 1, 0, 0, 0, 0, 0});

Bytes whole_stream(const KnownSignal& signal, Tk800Excerpt excerpt) {
  Bytes bytes;
  const auto produce = tk800_records(signal, excerpt);
  for (std::size_t size = 1; size != bytes.size(); produce(bytes)) size = bytes.size();
  return bytes;
}

TEST(Tk800Parser, StoresTheSignalHoweverItsStreamIsCut) {
  const KnownSignal signal = KnownSignal::random(GROUP_CHANNELS, 50'000, 300);
  const Bytes stream = whole_stream(signal, {.trigger = 9000, .last = 45'000});
  for (const std::size_t block : {1, 17, 2047, 3200, 1'000'000}) {
    TriggerPlace place;
    Group group({.pre = 5000, .post = 30'000}, place);
    for (std::size_t at = 0; at < stream.size(); at += block) {
      group.parse({{stream.begin() + at, stream.begin() + std::min(at + block, stream.size())}});
    }
    EXPECT_TRUE(group.parser.done());
    EXPECT_EQ(group.parser.published(), 35'000);
    for (Channel channel = 0; channel < GROUP_CHANNELS; ++channel) {
      ASSERT_EQ(transitions_of(group.stores[channel])[0].level, signal.at(4000, channel));
      ASSERT_EQ(edges_of(group.stores[channel]), signal.edges(channel, 4000, 39'000)) << block;
    }
  }
}

TEST(Tk800Parser, ReadsRunsTriggersAndSyncMarks) {
  std::atomic<Sample> trigger_sample = -1;
  TriggerPlace place(&trigger_sample);
  Group group({.pre = 100, .post = 1000}, place);
  group.parse({tk800_trigger_record(0xFF), LOW, tk800_trigger_record(0), tk800_sync_record(0x40), LOW});
  EXPECT_EQ(group.parser.published(), std::nullopt);
  EXPECT_EQ(group.stores[0]->generation(), 0);

  group.parse({tk800_run_record(5), tk800_run_record(9), tk800_trigger_record(0x18), PULSE, tk800_sync_record(1), LOW});
  EXPECT_EQ(trigger_sample, 14 + 35 + 4);
  EXPECT_THAT(edges_of(group.stores[0]), ElementsAre(51, 52));
  EXPECT_THAT(group.sync_points.copy(), ElementsAre(OciSyncPoint{14, true}, OciSyncPoint{58, false}));
}

TEST(Tk800Parser, CountsFromTheTriggerAndNotFromTheRunBeforeIt) {
  TriggerPlace place;
  Group group({.pre = 10, .post = 14}, place);
  group.parse({LOW, tk800_run_record(1000), tk800_trigger_record(1), LOW});
  EXPECT_FALSE(group.parser.done());
  group.parse({LOW});
  EXPECT_TRUE(group.parser.done());
  EXPECT_EQ(group.parser.published(), 24);
}

TEST(Tk800Parser, TheFirstGroupToTriggerPlacesTheTriggerForAll) {
  const std::vector<Bytes> quiet = {LOW, tk800_run_record(20), tk800_trigger_record(2), PULSE};
  const std::vector<Bytes> busy = {PULSE, PULSE, PULSE, PULSE, PULSE, tk800_trigger_record(2), PULSE};
  for (const bool busy_first : {true, false}) {
    std::atomic<Sample> trigger_sample = -1;
    TriggerPlace place(&trigger_sample);
    // The busy group remembers only its last two pulses.
    Group first({.pre = 30, .post = 100}, place, 4);
    Group second({.pre = 30, .post = 100}, place, 4);
    first.parse(busy_first ? busy : quiet);
    second.parse(busy_first ? quiet : busy);
    EXPECT_EQ(trigger_sample, busy_first ? 20 : 30);
    EXPECT_EQ(edges_of(first.stores[0]).back(), trigger_sample + 1);
    EXPECT_EQ(edges_of(second.stores[0]).back(), trigger_sample + 1);
  }
}

TEST(Tk800Parser, AGroupWhoseStreamBeginsLateStaysAlignedWithTheOthers) {
  TriggerPlace place;
  Group early({.pre = 100, .post = 100}, place);
  Group late({.pre = 100, .post = 100}, place);
  early.parse({LOW, tk800_run_record(20), tk800_trigger_record(2), PULSE});
  late.parse({PULSE, tk800_trigger_record(2), PULSE});
  EXPECT_THAT(edges_of(early.stores[0]), ElementsAre(100, 101));
  EXPECT_THAT(edges_of(late.stores[0]), ElementsAre(93, 94, 100, 101));
}

TEST(Tk800Parser, FindsTheGridAgainAfterLostBytes) {
  const KnownSignal signal = KnownSignal::random(GROUP_CHANNELS, 200'000, 300);
  for (const std::size_t lost : {1, 4, 8, 15}) {
    Bytes stream = whole_stream(signal, {.last = 200'000});
    stream.erase(stream.begin() + 10'500, stream.begin() + 10'500 + lost);
    TriggerPlace place;
    Group group({.post = 1'000'000'000'000}, place);
    group.parse({stream});
    EXPECT_EQ(group.parser.aligner().resyncs(), 1);

    // What follows the loss is whole, though not at its true time.
    const auto found = edges_of(group.stores[17]);
    const auto played = signal.edges(17, 1, 200'000);
    for (std::size_t back = 1; back <= 500; ++back) {
      ASSERT_EQ(found.back() - found.rbegin()[back], played.back() - played.rbegin()[back]) << lost;
    }
  }
}

}  // namespace
}  // namespace korvane::tk800
