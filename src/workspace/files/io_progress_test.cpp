/*
 * Checks what clients receive from `IoProgress` and from jobs run by `run_io`. Each test drains
 * the messages sent so far and compares them with what the job should have caused.
 */
#include "workspace/files/io_progress.h"

#include "support/workspace_fixture.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::EndsWith;

using IoReports = WorkspaceFixture;

TEST_F(IoReports, ProgressIsSentAtBothEndsAndSparinglyBetween) {
  const auto start = Clock::now();
  IoProgress progress(*workspace, "save", 100'000);
  for (int step = 0; step < 100'000; ++step) progress.step();
  const std::vector<json::Value> reports = drain();
  // The first and the last report are free, and each one between them needs 100 ms: a run of 350
  // ms may send up to 2 + 3.
  EXPECT_LE(std::ssize(reports), 2 + (Clock::now() - start) / 100ms);
  EXPECT_EQ(to_string(reports.front()), R"({"type":"io_progress","op":"save","done":0,"total":100000})");
  EXPECT_EQ(reports.back()["done"], 100'000);

  // Going back to 5 is no end, so it is sent only once the period since the last report is over.
  // Until then the call is repeated.
  EXPECT_TRUE(eventually([&] {
    progress.set(5);
    return !drain().empty();
  }));
}

TEST_F(IoReports, ProgressStaysWithinATotalOfAtLeastOne) {
  IoProgress(*workspace, "load", 0).set(7);
  // The constructor has sent message 0. In message 1 the total of 0 is raised to 1, and the 7 is
  // cut down to it.
  EXPECT_EQ(to_string(drain().at(1)), R"({"type":"io_progress","op":"load","done":1,"total":1})");
}

TEST_F(IoReports, EveryJobEndsWithIoDoneAndOnlyFailuresAreLogged) {
  EXPECT_TRUE(workspace->run_io("save", "a\xff", [] { return IoResult<>(); }));
  const json::Object done = {{"type", "io_done"}, {"op", "save"}, {"path", "a\uFFFD"}, {"error", nullptr}};
  EXPECT_THAT(drain(), ElementsAre(done));

  const std::pair<std::function<IoResult<>()>, std::string> failures[] = {
      {io_cancelled, "cancelled"},
      {[] { return fail("the disk is full"); }, "the disk is full"},
      {[]() -> IoResult<> { throw std::bad_alloc(); }, "the save panicked; see the server output"}};
  // A failure sends its log line first and `io_done` second.
  for (const auto& [job, text] : failures) {
    EXPECT_FALSE(workspace->run_io("save", "b", job));
    const std::vector<json::Value> messages = drain();
    EXPECT_THAT(messages.at(0)["line"].as_string(), EndsWith("] save of b failed: " + text));
    EXPECT_EQ(messages.at(1)["error"], text);
  }
}

}  // namespace
}  // namespace korvane
