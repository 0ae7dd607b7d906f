/*
 * Drives the counting of unfinished connections with small limits and made-up numbers, so that
 * each expected closing can be worked out by hand; no socket is involved. `add_known` runs both
 * steps, counting in and lookup, while the tests about waiting connections call `add` and `know`
 * apart. Numbers must rise in the order of arrival, since the smallest is taken for the oldest.
 */
#include "server/connection/pending_connections.h"

#include <gmock/gmock.h>

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const Sender NOBODY = {.account = 65534};
const Sender DAEMON = {.account = 1};
// With no account set, two senders differ by address alone, so each of these machines has a share
// of its own.
const Sender ANOTHER_MACHINE = {.address = {192, 0, 2, 1}};
const Sender YET_ANOTHER_MACHINE = {.address = {192, 0, 2, 2}};

/// Counts a connection in and looks it up at once; returns what either step closed.
std::vector<std::uint64_t> add_known(PendingConnections& pending, std::uint64_t connection,
                                     const std::optional<Sender>& sender) {
  std::vector<std::uint64_t> closed = pending.add(connection);
  std::ranges::copy(pending.know(connection, sender), std::back_inserter(closed));
  return closed;
}

TEST(PendingConnections, CloseTheOldestOfASenderPastItsShare) {
  PendingConnections pending({.per_sender = 2, .in_all = 10, .unknown = 5});
  EXPECT_THAT(add_known(pending, 1, NOBODY), IsEmpty());
  EXPECT_THAT(add_known(pending, 2, DAEMON), IsEmpty());
  EXPECT_THAT(add_known(pending, 3, NOBODY), IsEmpty());
  EXPECT_THAT(add_known(pending, 4, NOBODY), ElementsAre(1));
  // Of this sender's 3, 4 and 5, the oldest goes. Connection 2 is older still but belongs to
  // another sender, whose share is not exceeded.
  EXPECT_THAT(add_known(pending, 5, NOBODY), ElementsAre(3));
  EXPECT_THAT(add_known(pending, 6, ANOTHER_MACHINE), IsEmpty());
  EXPECT_THAT(add_known(pending, 7, YET_ANOTHER_MACHINE), IsEmpty());
  EXPECT_THAT(add_known(pending, 8, ANOTHER_MACHINE), IsEmpty());
  EXPECT_THAT(add_known(pending, 9, ANOTHER_MACHINE), ElementsAre(6));
  EXPECT_EQ(pending.size(), 6U);
}

TEST(PendingConnections, CloseTheOldestOfAllPastTheirShare) {
  PendingConnections pending({.per_sender = 2, .in_all = 3, .unknown = 2});
  EXPECT_THAT(add_known(pending, 1, NOBODY), IsEmpty());
  EXPECT_THAT(add_known(pending, 2, DAEMON), IsEmpty());
  EXPECT_THAT(add_known(pending, 3, ANOTHER_MACHINE), IsEmpty());
  // The total closes 1 here, not the sender's share: 3 and 4 are just the two allowed.
  EXPECT_THAT(add_known(pending, 4, ANOTHER_MACHINE), ElementsAre(1));
  // The new one counts before its lookup, which then finds the sender past its share.
  EXPECT_THAT(add_known(pending, 5, ANOTHER_MACHINE), ElementsAre(2, 3));
  EXPECT_THAT(add_known(pending, 6, NOBODY), IsEmpty());
  // Connections 4, 5, 6 and 7 make four, so 4 goes during `add`. That leaves this sender with 6
  // and 7, within its share.
  EXPECT_THAT(add_known(pending, 7, NOBODY), ElementsAre(4));
  EXPECT_EQ(pending.size(), 3U);
}

TEST(PendingConnections, CountThoseNotYetLookedUpAgainstAllButNeverCloseThem) {
  PendingConnections pending({.per_sender = 2, .in_all = 4, .unknown = 2});
  EXPECT_THAT(add_known(pending, 1, NOBODY), IsEmpty());
  EXPECT_THAT(add_known(pending, 2, DAEMON), IsEmpty());
  EXPECT_THAT(pending.add(3), IsEmpty());
  EXPECT_FALSE(pending.is_full_of_unknown());
  EXPECT_THAT(pending.add(4), IsEmpty());
  EXPECT_TRUE(pending.is_full_of_unknown());
  // Past the share of all, the oldest known ones make room; those that may be the owner's stay.
  EXPECT_THAT(pending.add(5), ElementsAre(1));
  // Now 3, 4, 5 and 6 all await lookup, twice the limit of 2: `add` does not enforce that limit,
  // it is the caller who asks `is_full_of_unknown`.
  EXPECT_THAT(pending.add(6), ElementsAre(2));
  EXPECT_THAT(pending.know(3, DAEMON), IsEmpty());
  EXPECT_THAT(pending.know(4, DAEMON), IsEmpty());
  // The lookup brings the sender to 3, 4 and 5, one past its share. With 3 closed, 4 and 5 are
  // known and 6 still waits, hence the size of 3.
  EXPECT_THAT(pending.know(5, DAEMON), ElementsAre(3));
  EXPECT_EQ(pending.size(), 3U);
  EXPECT_FALSE(pending.is_full_of_unknown());
}

TEST(PendingConnections, StopCountingThoseOfTheServersOwnAccount) {
  PendingConnections pending({.per_sender = 1, .in_all = 2, .unknown = 2});
  EXPECT_THAT(pending.add(1), IsEmpty());
  EXPECT_THAT(pending.add(2), IsEmpty());
  // No sender means the server's own account, so 1 leaves the count and 3 fits beside 2.
  EXPECT_THAT(pending.know(1, std::nullopt), IsEmpty());
  EXPECT_THAT(add_known(pending, 3, NOBODY), IsEmpty());
  EXPECT_THAT(pending.know(2, std::nullopt), IsEmpty());
  EXPECT_THAT(add_known(pending, 4, DAEMON), IsEmpty());
  // Until it is looked up, it may be of any account.
  EXPECT_THAT(add_known(pending, 5, std::nullopt), ElementsAre(3));
  EXPECT_EQ(pending.size(), 1U);
  // One that was closed meanwhile is not counted again once its lookup is done.
  EXPECT_THAT(pending.know(3, NOBODY), IsEmpty());
  EXPECT_EQ(pending.size(), 1U);
}

TEST(PendingConnections, LetGoOfThoseThatFinishOrEnd) {
  PendingConnections pending({.per_sender = 2, .in_all = 3, .unknown = 2});
  add_known(pending, 1, NOBODY);
  add_known(pending, 2, NOBODY);
  pending.remove(1);
  // A second removal finds nothing and must not lower the count again.
  pending.remove(1);
  // Only 2 and 3 count for this sender; had 1 stayed in its set, it would be closed here.
  EXPECT_THAT(add_known(pending, 3, NOBODY), IsEmpty());
  pending.remove(2);
  pending.remove(3);
  pending.add(4);
  // Removal also works before the lookup, from the waiting set.
  pending.remove(4);
  EXPECT_EQ(pending.size(), 0U);
  EXPECT_THAT(add_known(pending, 5, DAEMON), IsEmpty());
}

}  // namespace
}  // namespace korvane
