#include "core/log.h"

#include <gmock/gmock.h>

#include "core/files.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

// A process has one log file for good, so only one test may open it.
TEST(Log, KeepsThePreviousRunAndStampsEachLine) {
  const TempDir folder;
  folder.write("logs/korvane.prev.log", "older");
  const Path previous = folder.write("logs/korvane.log", "previous");
  EXPECT_FALSE(open_log_file(previous / "no folder"));
  log_line("before the file is open");

  const Path path = open_log_file(folder / "logs").value();
  log_line("line {}", 1);
  EXPECT_EQ(read_file(folder / "logs/korvane.prev.log"), "previous");
  EXPECT_THAT(read_file(path).value(), testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} line 1\n"));
}

}  // namespace
}  // namespace korvane
