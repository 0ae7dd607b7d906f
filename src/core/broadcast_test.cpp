/*
 * Checks what receivers get and how often they are woken, all on one thread.
 */
#include "core/broadcast.h"

#include <gmock/gmock.h>

namespace korvane {
namespace {

using testing::ElementsAre;

std::vector<std::string> drain(Broadcast::Receiver& receiver) {
  std::vector<std::string> texts;
  while (const Event event = receiver.try_receive()) texts.push_back(*event);
  return texts;
}

TEST(Broadcast, OnlyTheReceiverThatLagsLosesEvents) {
  Broadcast channel(2);
  channel.send("before anyone listens");
  const auto prompt = channel.subscribe();
  const auto slow = channel.subscribe();
  for (const char* text : {"a", "b", "c"}) {
    channel.send(text);
    EXPECT_THAT(drain(*prompt), ElementsAre(text));
  }
  // With room for two events, sending "c" dropped "a", which only this receiver had yet to read.
  EXPECT_THAT(drain(*slow), ElementsAre("b", "c"));
}

TEST(Broadcast, WakesOnceForEachTimeTheReceiverRanDry) {
  Broadcast channel(8);
  int wakes = 0;
  auto receiver = channel.subscribe([&] { ++wakes; });
  channel.send("a");
  channel.send("b");
  EXPECT_EQ(wakes, 1);
  drain(*receiver);
  channel.send("c");
  EXPECT_EQ(wakes, 2);
  drain(*receiver);
  // The last drain left the receiver waiting, so "d" would wake it a third time had its destructor
  // not taken it off the list.
  receiver.reset();
  channel.send("d");
  EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace korvane
