#include "script/library/downloads/slots.h"

#include <gtest/gtest.h>

namespace korvane::downloads {
namespace {

TEST(Slots, AClientsSitesTakeTurnsButForTheSiteWhoseDownloadHasJustEndedWhileItHasOneQueuedThere) {
  Slots slots{MOST_DOWNLOADS};
  const Client client = new_client();
  std::vector<std::shared_ptr<Fetch>> fetches;
  for (const std::string site : {"a", "b", "c"}) {
    for (int number = 1; number <= 2; ++number) {
      fetches.push_back(
          std::make_shared<Fetch>(Fetch{.url = site + std::to_string(number), .site = site, .client = client}));
      slots.queue(fetches.back());
    }
  }
  const auto next = [&] {
    const std::shared_ptr<Fetch> fetch = slots.next([](const Fetch&) { return true; });
    return fetch ? fetch->url : "";
  };
  EXPECT_EQ(next(), "a1");
  EXPECT_EQ(next(), "b1");
  EXPECT_EQ(next(), "c1");
  // The connection that b1 leaves is free for b2, where the turn would be a's.
  slots.ended(*fetches[2]);
  EXPECT_EQ(next(), "b2");
  slots.ended(*fetches[0]);
  EXPECT_EQ(next(), "a2");
  // Nothing is queued at b now: the sites take turns again.
  slots.ended(*fetches[3]);
  EXPECT_EQ(next(), "c2");
  EXPECT_EQ(next(), "");
}

}  // namespace
}  // namespace korvane::downloads
