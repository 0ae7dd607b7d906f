/*
 * Takes the log through one run in a temporary folder: a failed opening, a successful one, four
 * messages read back from disk, and a second opening that is refused.
 */
#include "core/log.h"

#include <gmock/gmock.h>

#include "core/files.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

// A process has one log file for good, so only one test may open it.
TEST(Log, KeepsThePreviousRunAndWritesEachMessageOnAStampedLine) {
  const TempDir folder;
  folder.write("logs/korvane.prev.log", "older");
  const Path previous = folder.write("logs/korvane.log", "previous");
  // `previous` is a file, so no folder can lie under it. The failure must not count as the one
  // opening, or the next would be refused.
  EXPECT_FALSE(open_log_file(previous / "no folder"));
  log_line("before the file is open");

  const Path path = open_log_file(folder / "logs").value();
  log_line("line {}", 1);
  log_line("{}", "two\n00:00:00.000 forged\r\x1b[0m");
  log_line("{}", "gnp.\u202eexe\u2066\u2028");
  // 4092 bytes of x and 6 of é make 4098, over the 4096 allowed. Beside the 3-byte "…" not even
  // one é fits, so 4095 bytes stay.
  log_line("{}", std::string(LONGEST_LOG_LINE - 4, 'x') + "ééé");
  EXPECT_EQ(read_file(folder / "logs/korvane.prev.log"), "previous");
  const std::string stamp = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ";
  EXPECT_THAT(read_file(path).value(),
              testing::MatchesRegex(stamp + "line 1\n" + stamp + R"(two\\n00:00:00\.000 forged\\r\\x1b\[0m)" + "\n" +
                                    stamp + R"(gnp\.\\u202eexe\\u2066\\u2028)" + "\n" + stamp + "x{4092}…\n"));

  // Another folder's log is left as it was.
  const Path other = folder.write("other/korvane.log", "other");
  EXPECT_EQ(open_log_file(folder / "other").error(), "the log is already " + path.string());
  EXPECT_EQ(read_file(other), "other");
  EXPECT_FALSE(fs::exists(folder / "other/korvane.prev.log"));
}

}  // namespace
}  // namespace korvane
