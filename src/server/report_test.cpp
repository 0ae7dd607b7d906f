/*
 * Checks the text of a crash report at both stages: the replacement of paths and personal names,
 * and the assembly of header, crash records, server log and interface log. The assembly tests fill
 * a temporary folder with small logs and crash records, then compare what `compose_report` makes
 * of them. File names carry meaning there: the `.seen` ending and the `.prev` log decide what is
 * shown.
 */
#include "server/report.h"

#include <gmock/gmock.h>

#include "core/platform/file.h"
#include "core/platform/programs.h"
#include "core/text.h"
#include "server/redaction.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

// Each line starts with its own number, so an assertion can tell which lines a cut has kept.
std::string lines_of_100_bytes(int count) {
  std::string text;
  for (int line = 0; line < count; ++line) text += fmt::format("{:-<99}\n", line);
  return text;
}

TEST(Redaction, TakesOutAbsolutePathsOnly) {
  // Punctuation around a path stays, and a source location keeps its file name and position. A
  // lone "/tmp", a relative path and a URL are left alone.
  const std::pair<const char*, const char*> cases[] = {
      {R"(in (D:\data\capture.bin), \\nas\share\f)", "in (<path>), <path>"},
      {"file=/srv/a.korv. ~/b\u00a0c", "file=<path>. <path>\u00a0c"},
      {"at /build/src/core/log.cpp:12:5:", "at …/log.cpp:12:5:"},
      {"/tmp a/b/c http://host/x/y // 3 /s", "/tmp a/b/c http://host/x/y // 3 /s"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(without_paths(text), expected);
}

TEST(Redaction, TakesOutTheHomeFolderAndNames) {
  setenv("HOME", "/home/Some One/", 1);
  setenv("USER", "Ann", 1);
  // Two letters are too few to count as a name, so the "to" in "saved to" survives.
  setenv("LOGNAME", "to", 1);
  unsetenv("HOSTNAME");
  EXPECT_EQ(without_personal_values("ANN saved to /home/some one/x.korv"), "<user> saved to <path>");
  EXPECT_EQ(without_personal_values(host_name()), host_name().size() < 3 ? host_name() : "<user>");
}

TEST(Report, ShowsThePendingCrashesWithTheirRunsLogElseTheLastSeenOne) {
  const TempDir logs;
  logs.write("korvane.log", "now\n");
  logs.write("korvane.prev.log", "before\n");
  logs.write("1.crash.seen", "when: 1\n");
  logs.write("2.crash.seen", "when: 2\n");
  EXPECT_EQ(compose_report("head\n", logs.path(), {}), "head\n\n[crash 2]\nwhen: 2\n\n[server log]\nnow");

  logs.write("3.crash", "when: 3\n");
  logs.write("4.crash", "when: 4\n");
  // Pending records push out the seen ones, and the log shown is now that of the run before.
  EXPECT_EQ(compose_report("head", logs.path(), {"a", "b"}),
            "head\n\n[crash 3]\nwhen: 3\n\n[crash 4]\nwhen: 4\n\n[server log, end of the run that crashed]\nbefore"
            "\n\n[interface]\na\nb");
}

TEST(Report, ShowsTheEndOfARunWhoseLogWasRenamedWhileItRan) {
  const TempDir logs;
  logs.write("korvane.prev.log", "07:00:00.000 earlier\n");
  logs.write("korvane.log", "07:00:01.000 log: continued from korvane.prev.log\n07:00:02.000 now\n");
  const std::string run = "07:00:00.000 earlier\n07:00:01.000 log: continued from korvane.prev.log\n07:00:02.000 now";
  EXPECT_EQ(compose_report("head", logs.path(), {}), "head\n\n[server log]\n" + run);

  // The log of the run before is no longer kept.
  logs.write("1.crash", "when: 1\n");
  // The first line of korvane.log ties both files to one run, so a pending crash does not turn the
  // older file into the crashed run's log.
  EXPECT_EQ(compose_report("head", logs.path(), {}), "head\n\n[crash 1]\nwhen: 1\n\n[server log]\n" + run);
}

TEST(Report, IsCutAtLinesAndCharacters) {
  const TempDir logs;
  logs.write("1.crash", lines_of_100_bytes(50));
  logs.write("korvane.prev.log", lines_of_100_bytes(90));
  const std::string report = compose_report("", logs.path(), {lines_of_100_bytes(10)});
  EXPECT_THAT(report, HasSubstr(fmt::format("{:-<99}\n…\n\n[server log", 11)));
  EXPECT_THAT(report, HasSubstr("[interface]\n…\n4---"));
  EXPECT_THAT(report, Not(HasSubstr("cut here")));

  // The "µ" takes bytes 3500 and 3501, and is dropped whole rather than split.
  EXPECT_EQ(compose_report(std::string(3499, '-') + "µ", logs.path(), {}), std::string(3499, '-') + "\n… cut here");
}

TEST(Report, ShowsTheEndOfALogOfAnySize) {
  const TempDir logs;
  const Path log = logs.write("korvane.log", "");
  // Grows the file to 300 MiB of zeros without writing them.
  fs::resize_file(log, 300 << 20);
  ASSERT_TRUE(File::open(log, File::Mode::append)->write(bytes_of("\nlast line\n")));
  EXPECT_EQ(compose_report("head", logs.path(), {}), "head\n\n[server log]\n…\nlast line");
}

TEST(Report, ListsDevicesWithTheirProbes) {
  // The empty second probe must still show, as a dash.
  const HwDeviceRow device{.serial = "7708018", .description = "TK810", .probes = {ProbeModel::q410, std::nullopt}};
  EXPECT_THAT(report_header({device}, std::nullopt),
              EndsWith("  (report requested without an interface)\n\n[devices]\n  TK810 sn 7708018 probes Q410 —\n"));
}

}  // namespace
}  // namespace korvane
