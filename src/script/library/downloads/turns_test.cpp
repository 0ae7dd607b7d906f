#include "script/library/downloads/turns.h"

#include <gtest/gtest.h>

namespace korvane::downloads {
namespace {

TEST(Turns, AClientsSitesTakeTurnsButForTheSiteWhoseDownloadHasJustEndedWhileItHasOneQueuedThere) {
  Turns turns;
  const Client client = new_client();
  std::vector<std::shared_ptr<Fetch>> fetches;
  for (const std::string site : {"a", "b", "c"}) {
    for (int number = 1; number <= 2; ++number) {
      fetches.push_back(
          std::make_shared<Fetch>(Fetch{.url = site + std::to_string(number), .site = site, .client = client}));
      turns.queue(fetches.back());
    }
  }
  const auto next = [&] {
    const std::shared_ptr<Fetch> fetch = turns.next([](const Fetch&) { return true; });
    return fetch ? fetch->url : "";
  };
  EXPECT_EQ(next(), "a1");
  EXPECT_EQ(next(), "b1");
  EXPECT_EQ(next(), "c1");
  // The connection that b1 leaves is free for b2, where the turn would be a's.
  turns.ended(*fetches[2]);
  EXPECT_EQ(next(), "b2");
  turns.ended(*fetches[0]);
  EXPECT_EQ(next(), "a2");
  // Nothing is queued at b now: the sites take turns again.
  turns.ended(*fetches[3]);
  EXPECT_EQ(next(), "c2");
  EXPECT_EQ(next(), "");
}

}  // namespace
}  // namespace korvane::downloads
