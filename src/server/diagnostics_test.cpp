/*
 * Drives the crash records through a temporary folder: the tests put raw files or records there,
 * or raise panics, and read the outcome back through the public functions. Panics reach the folder
 * only through the hook that `init_diagnostics` sets. That hook belongs to the process and not to
 * a test, so the fixture has to take it away again.
 */
#include "server/diagnostics.h"

#include <gmock/gmock.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/panic.h"
#include "core/thread.h"
#include "server/version.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;
using testing::UnorderedElementsAre;

auto summarised(const std::string& summary) { return Field(&CrashEntry::summary, summary); }

class Diagnostics : public testing::Test {
 protected:
  // This body runs before `logs` is destroyed, so the hook is gone before its folder is.
  ~Diagnostics() override { set_panic_hook(nullptr); }

  TempDir logs;
};

TEST_F(Diagnostics, EveryPanicLeavesARecordOfItsOwn) {
  init_diagnostics(logs.path());
  {
    // The inner scope joins both threads, so both records are written before they are read. Which
    // comes first is open, hence the unordered match.
    const auto first = start_thread("first", [] { panic("out of \xff order"); });
    const auto second = start_thread("second", [] { throw 7; });
  }
  EXPECT_THAT(read_pending_crashes(logs.path()),
              UnorderedElementsAre(summarised("panicked in thread 'first' — out of \uFFFD order"),
                                   summarised("panicked in thread 'second' — panicked")));
  // This may be either thread's record, so the checks below name no thread. The `2` is the first
  // digit of the year.
  const std::string record = read_file(list_crash_records(logs.path(), CrashRecords::pending).at(0)).value();
  EXPECT_THAT(record, StartsWith(fmt::format("Korvane server 6.0.19 ({} {})\nwhen: 2", COMMIT, BUILD_DATE)));
  EXPECT_THAT(record, ContainsRegex("\n\npanicked at .*\\.cpp:[0-9]+:[0-9]+:\n.*\n\n 0# "));
}

TEST_F(Diagnostics, NothingIsRecordedWithoutALogFile) {
  // Folders stand where the log files belong, and the one at `korvane.prev.log` is not empty, so
  // that no rename can replace it. Opening the log then fails, and no hook is set.
  fs::create_directory(logs / "korvane.log");
  logs.write("korvane.prev.log/in-the-way", "");
  init_diagnostics(logs.path());
  run_guarded([] { panic("unrecorded"); });
  EXPECT_THAT(read_pending_crashes(logs.path()), IsEmpty());
}

TEST_F(Diagnostics, RawFilesOfTheGuiBecomeRecords) {
  const auto yesterday = WallClock::now() - 24h;
  // The old modification time shows that `when` comes from the raw file and not from its
  // conversion.
  fs::last_write_time(logs.write("a.crashraw", " exited with code 3 \n"), std::chrono::file_clock::from_sys(yesterday));
  logs.write("b.crashraw", "was killed");
  // The first three lack the exact extension, and the last has it but is not UTF-8.
  const Path kept[] = {logs.write("c.CRASHRAW", "x"), logs.write("crashraw", "x"), logs.write(".crashraw", "x"),
                       logs.write("d.crashraw", "\xff")};
  init_diagnostics(logs.path());

  const auto crashes = read_pending_crashes(logs.path());
  ASSERT_THAT(crashes, ElementsAre(summarised("the server exited with code 3"), summarised("the server was killed")));
  EXPECT_EQ(crashes[0].when, format_local_time("%Y-%m-%d %H:%M:%S", yesterday));
  EXPECT_FALSE(fs::exists(logs / "a.crashraw"));
  for (const Path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(Diagnostics, AnyTextGivesAnEntry) {
  std::string longest;
  // 300 characters are 600 bytes here, so a limit counted in bytes would fail the last case, whose
  // 301st character must go.
  for (int count = 0; count < 300; ++count) longest += "é";
  const struct {
    std::string text, when, summary;
  } cases[] = {
      {"", "", "the server stopped without saying why"},
      {"heading\n\n  when: later\n  some text \n", "", "some text"},
      {"heading\r\nwhen: noon\r\nwhat: fell\r\nwhat: again\r\n", "noon", "fell"},
      {"what: " + longest + "é", "", longest},
  };
  for (const auto& [text, when, summary] : cases) {
    const CrashEntry entry = read_crash_record(logs.write("a.crash", text)).value();
    EXPECT_EQ(entry.when, when) << text;
    EXPECT_EQ(entry.summary, summary) << text;
  }
}

TEST_F(Diagnostics, AcknowledgedRecordsAreKeptButNoLongerPending) {
  logs.write("20250611-142233.000.crash", "");
  // Has `.crash` in the middle of its name only, so it must not count as a record.
  logs.write("notes.crash.txt", "");
  ASSERT_THAT(read_pending_crashes(logs.path()), SizeIs(1));
  acknowledge_crashes(logs.path());
  EXPECT_THAT(read_pending_crashes(logs.path()), IsEmpty());
  EXPECT_THAT(list_crash_records(logs.path(), CrashRecords::acknowledged),
              ElementsAre(logs / "20250611-142233.000.crash.seen"));
}

}  // namespace
}  // namespace korvane
