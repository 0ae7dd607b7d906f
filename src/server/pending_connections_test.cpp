/*
 * Checks the two limits on waiting connections one at a time, then that removed ones stop
 * counting. Connection numbers rise with each call, as the class expects.
 */
#include "server/pending_connections.h"

#include <gmock/gmock.h>

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const Sender NOBODY = {.account = 65534};
const Sender DAEMON = {.account = 1};
const Sender ANOTHER_MACHINE = {.address = {192, 0, 2, 1}};
const Sender YET_ANOTHER_MACHINE = {.address = {192, 0, 2, 2}};

TEST(PendingConnections, CloseTheOldestOfASenderPastItsShare) {
  PendingConnections pending({.per_sender = 2, .in_all = 10});
  EXPECT_THAT(pending.add(1, NOBODY), IsEmpty());
  EXPECT_THAT(pending.add(2, DAEMON), IsEmpty());
  EXPECT_THAT(pending.add(3, NOBODY), IsEmpty());
  // The sender now has 1, 3 and 4, one too many. Connection 2 is another sender's and stays.
  EXPECT_THAT(pending.add(4, NOBODY), ElementsAre(1));
  EXPECT_THAT(pending.add(5, NOBODY), ElementsAre(3));
  EXPECT_THAT(pending.add(6, ANOTHER_MACHINE), IsEmpty());
  EXPECT_THAT(pending.add(7, YET_ANOTHER_MACHINE), IsEmpty());
  EXPECT_THAT(pending.add(8, ANOTHER_MACHINE), IsEmpty());
  EXPECT_THAT(pending.add(9, ANOTHER_MACHINE), ElementsAre(6));
  // Left are 2, 4, 5, 7, 8 and 9.
  EXPECT_EQ(pending.size(), 6U);
}

TEST(PendingConnections, CloseTheOldestOfAllPastTheirShare) {
  PendingConnections pending({.per_sender = 2, .in_all = 3});
  EXPECT_THAT(pending.add(1, NOBODY), IsEmpty());
  EXPECT_THAT(pending.add(2, DAEMON), IsEmpty());
  EXPECT_THAT(pending.add(3, ANOTHER_MACHINE), IsEmpty());
  // Nobody is past a share of two, but four wait in all, so the oldest goes, whoever sent it.
  EXPECT_THAT(pending.add(4, ANOTHER_MACHINE), ElementsAre(1));
  // The sender's own limit comes first: closing 3 brings the total back to three, which spares the
  // older 2.
  EXPECT_THAT(pending.add(5, ANOTHER_MACHINE), ElementsAre(3));
  EXPECT_THAT(pending.add(6, NOBODY), ElementsAre(2));
  EXPECT_EQ(pending.size(), 3U);
}

TEST(PendingConnections, LetGoOfThoseThatFinishOrEnd) {
  PendingConnections pending({.per_sender = 2, .in_all = 3});
  pending.add(1, NOBODY);
  pending.add(2, NOBODY);
  pending.remove(1);
  // Removing a connection again changes nothing.
  pending.remove(1);
  EXPECT_THAT(pending.add(3, NOBODY), IsEmpty());
  pending.remove(2);
  pending.remove(3);
  EXPECT_EQ(pending.size(), 0U);
  EXPECT_THAT(pending.add(4, DAEMON), IsEmpty());
}

}  // namespace
}  // namespace korvane
