#include "script/library/downloads/spool.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "script/library/ledger.h"

namespace korvane::downloads {
namespace {

constexpr std::uint64_t KIB = 1024;

struct Calls {
  int short_of_room = 0;
  int freed = 0;
};

/// Of 64 KiB in three files, where a download brings 16 KiB at most, and the first 4 KiB of each of three downloads
/// always have room: beyond those, the others share 36 KiB.
class SmallRoom : public testing::Test {
 protected:
  SmallRoom() {
    room.on_changes([this] { ++calls.short_of_room; }, [this] { ++calls.freed; });
  }

  std::shared_ptr<Spool> open() { return Spool::open(room).value(); }
  static bool take(Spool& spool, std::uint64_t size) { return spool.take(std::string(size, 'x')).value(); }

  Room room{
      {.bytes = 64 * KIB, .largest = 16 * KIB, .first = 4 * KIB, .running = 3, .files = 3, .waiting_in_memory = 0}};
  Calls calls;
};

TEST_F(SmallRoom, LeavesTheOldestAllThatItMayBringAndEveryOtherItsFirstBytesAndGivesRoomBackAsTheyClose) {
  const std::shared_ptr<Spool> oldest = open();
  std::shared_ptr<Spool> second = open();
  const std::shared_ptr<Spool> third = open();
  EXPECT_FALSE(room.has_a_file());

  EXPECT_TRUE(take(*second, 44 * KIB));
  EXPECT_FALSE(take(*second, 1));
  EXPECT_TRUE(take(*third, 4 * KIB));  // Its first bytes, whatever the others hold.
  EXPECT_FALSE(take(*third, 1));
  EXPECT_EQ(calls.short_of_room, 1);  // Once, until room is freed.
  EXPECT_TRUE(take(*oldest, 16 * KIB));
  EXPECT_FALSE(take(*oldest, 1));  // Never more than all.
  EXPECT_EQ(room.bytes(), 64 * KIB);
  EXPECT_TRUE(room.short_of_room());

  // What arrived holds its room until it closes; the oldest that runs now has to wait for that.
  ASSERT_TRUE(second->arrived());
  EXPECT_EQ(calls.freed, 1);
  ASSERT_TRUE(oldest->arrived());
  EXPECT_FALSE(take(*third, 1));
  second.reset();
  EXPECT_EQ(calls.freed, 2);
  EXPECT_TRUE(take(*third, 12 * KIB));
  EXPECT_EQ(room.bytes(), 32 * KIB);
  EXPECT_TRUE(room.has_a_file());
}

/// Of 40 KiB, where the first 4 KiB of each of three downloads always have room: beyond those, 28 KiB.
TEST(Room, ServesTheOlderFirstAndLetsTheYoungerTakeWhatTheOlderWillNotBring) {
  Room room({.bytes = 40 * KIB, .largest = 16 * KIB, .first = 4 * KIB, .running = 3, .files = 3});
  int freed = 0;
  room.on_changes([] {}, [&] { ++freed; });
  const auto open = [&] { return Spool::open(room).value(); };
  const auto take = [](Spool& spool, std::uint64_t size) { return spool.take(std::string(size, 'x')).value(); };
  const std::shared_ptr<Spool> oldest = open();
  const std::shared_ptr<Spool> second = open();
  const std::shared_ptr<Spool> youngest = open();
  for (const auto& spool : {oldest, second, youngest}) EXPECT_TRUE(take(*spool, 4 * KIB));

  // Each older one may still bring 12 KiB beyond its first bytes.
  EXPECT_TRUE(take(*youngest, 4 * KIB));
  EXPECT_FALSE(take(*youngest, 1));
  EXPECT_TRUE(take(*second, 12 * KIB));
  EXPECT_FALSE(take(*youngest, 1));

  // The oldest brings 8 KiB in all: the youngest may take what it will not.
  oldest->expects(8 * KIB);
  EXPECT_EQ(freed, 1);
  EXPECT_TRUE(take(*youngest, 8 * KIB));
  EXPECT_FALSE(take(*youngest, 1));
  EXPECT_TRUE(take(*oldest, 4 * KIB));
  EXPECT_EQ(room.bytes(), 40 * KIB);
}

TEST_F(SmallRoom, ASpoolReadsBackWhatItTookWithItsDigestAndVersion) {
  const std::shared_ptr<Spool> spool = open();
  for (const std::string_view piece : {"/* <VERS", "ION> 2.1 </VER", "SION> */\n", "  "}) {
    EXPECT_TRUE(spool->take(piece).value());
  }
  ASSERT_TRUE(spool->arrived());
  std::string read;
  ASSERT_TRUE(spool->read([&](ByteView piece) {
    read.append(text_of(piece));
    return Result<void>();
  }));
  EXPECT_EQ(read, "/* <VERSION> 2.1 </VERSION> */\n  ");
  EXPECT_EQ(spool->version(), "2.1");
  EXPECT_EQ(spool->sha1(), sha1_of(read));
  EXPECT_FALSE(spool->blank());
}

TEST(RoomBounds, TakeFromTheDescriptorsWhatTheRestOfTheProcessLeavesAtMostTheDefaults) {
  EXPECT_EQ(bounds_within(1024).running, MOST_DOWNLOADS);
  EXPECT_EQ(bounds_within(1024).files, MOST_SPOOL_FILES);
  for (const std::uint64_t open_files : {64, 100, 128, 256, 1024, 4096, 1 << 20}) {
    SCOPED_TRACE(open_files);
    const RoomBounds bounds = bounds_within(open_files);
    EXPECT_GE(bounds.running, 1);
    EXPECT_GE(bounds.files, bounds.running);
    EXPECT_LE(bounds.running, MOST_DOWNLOADS);
    EXPECT_LE(bounds.files, MOST_SPOOL_FILES);
    // A socket for each running download, and its file or one that waits.
    if (open_files >= 128) {
      EXPECT_LE(bounds.running + bounds.files + descriptors_kept_from_downloads(open_files), open_files);
    }
  }
}

TEST(Spool, KeepsItsFirstBytesInMemoryAndOpensAFileInTheTemporaryFolderOnlyForMore) {
  Room room{RoomBounds{}};
  const auto open = [&] { return Spool::open(room).value(); };
  const char* const before = std::getenv("TMPDIR");
  const std::string kept = before != nullptr ? before : "";
  setenv("TMPDIR", "/nonexistent/folder", 1);
  const std::shared_ptr<Spool> small = open();
  const std::string text(HELD_IN_MEMORY, 's');
  EXPECT_TRUE(small->take(text).value());
  std::string read;
  ASSERT_TRUE(small->read([&](ByteView piece) {
    read.append(text_of(piece));
    return Result<void>();
  }));
  EXPECT_EQ(read, text);
  // The byte that it would not hold needs the folder.
  const Result<bool> more = small->take("x");
  setenv("TMPDIR", kept.c_str(), 1);
  if (before == nullptr) unsetenv("TMPDIR");
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), "the temporary folder /nonexistent/folder is missing");

  const std::shared_ptr<Spool> large = open();
  EXPECT_TRUE(large->take(std::string(HELD_IN_MEMORY - 1, 'l')).value());
  EXPECT_TRUE(large->take("ll").value());
  read.clear();
  ASSERT_TRUE(large->read([&](ByteView piece) {
    read.append(text_of(piece));
    return Result<void>();
  }));
  EXPECT_EQ(read, std::string(HELD_IN_MEMORY + 1, 'l'));
  EXPECT_EQ(large->sha1(), sha1_of(read));
}

TEST(Spool, ThatArrivedWaitsInMemoryHoldingNoFileWhileWhatWaitsSoFitsItsBound) {
  Room room{{.files = 1, .waiting_in_memory = 8 * KIB}};
  const auto read_back = [](Spool& spool) {
    std::string read;
    EXPECT_TRUE(spool.read([&](ByteView piece) {
      read.append(text_of(piece));
      return Result<void>();
    }));
    return read;
  };
  std::shared_ptr<Spool> first = Spool::open(room).value();
  EXPECT_FALSE(room.has_a_file());
  EXPECT_TRUE(first->take(std::string(4 * KIB, 'a')).value());
  ASSERT_TRUE(first->arrived());
  EXPECT_TRUE(room.has_a_file());
  // Beyond the bound, into its file, which it holds until it closes.
  const std::shared_ptr<Spool> second = Spool::open(room).value();
  EXPECT_TRUE(second->take(std::string(6 * KIB, 'b')).value());
  ASSERT_TRUE(second->arrived());
  EXPECT_FALSE(room.has_a_file());
  EXPECT_EQ(read_back(*first), std::string(4 * KIB, 'a'));
  EXPECT_EQ(read_back(*second), std::string(6 * KIB, 'b'));
  EXPECT_EQ(room.bytes(), 10 * KIB);
  first.reset();
  EXPECT_FALSE(room.has_a_file());
  EXPECT_EQ(room.bytes(), 6 * KIB);
}

TEST(TemporaryFolder, IsTmpdirUnlessItIsUnsetOrEmpty) {
  const char* const before = std::getenv("TMPDIR");
  const std::string kept = before != nullptr ? before : "";
  for (const auto& [value, folder] :
       {std::pair<const char*, const char*>{"/var/tmp", "/var/tmp"}, {"", "/tmp"}, {nullptr, "/tmp"}}) {
    if (value != nullptr) {
      setenv("TMPDIR", value, 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(temporary_folder(), Path(folder));
  }
  if (before != nullptr) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace korvane::downloads
