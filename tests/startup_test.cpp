/*
 * Starts the built server under different conditions and checks its console, logs, exit status and
 * first messages. Most tests get a running `server` and a `client` from the fixture, and call
 * server.start() again to see what one run leaves for the next. Starts that should fail go through
 * try_to_start(), which needs a program that ends by itself.
 */
#include <csignal>

#include "core/files.h"
#include "support/eventually.h"
#include "support/server_test.h"
#include "support/source_revision.h"

namespace korvane {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

struct Ending {
  int status;
  std::string console;
};

/// Runs a server that is expected not to start.
Ending try_to_start(const std::string& address, const Path& data) {
  const TempDir scratch;
  ChildProcess process({TestServer::program(), "--listen", address}, {{"KORVANE_DATA_DIR", data}}, scratch / "console");
  // Braced values are evaluated from left to right, so the console is read only after the program
  // has ended and its output is complete. If the server did start after all, wait() would panic
  // once its patience is over.
  return {process.wait(), read_file(scratch / "console").value()};
}

using Startup = ServerTest;

TEST_F(Startup, AnnouncesItselfAndEndsOnRequest) {
  const SourceRevision revision = source_revision();
  const std::string banner = fmt::format("korvane-server 6.0.19 ({} {}) — protocol v8 — ws://{}\n", revision.commit,
                                         revision.date, to_string(server.address()));
  EXPECT_THAT(server.console(), HasSubstr(banner));
  EXPECT_THAT(server.console(), Not(HasSubstr("beyond loopback")));

  client.send("shutdown");
  EXPECT_EQ(server.process().wait(), 0);
  EXPECT_TRUE(client.frames().is_closed_by_server());

  // The next start is what puts the log of the run before at korvane.prev.log, so the file can be
  // read only after it.
  server.start();
  const std::string previous_log = read_file(server.data() / "logs/korvane.prev.log").value();
  EXPECT_THAT(previous_log, HasSubstr(banner));
  // The second run was sent no shutdown, so this line must come from the first.
  EXPECT_THAT(previous_log, HasSubstr(" shutdown requested by a client\n"));
}

// A crash record or a client's log then leads to the source that was built.
TEST_F(Startup, NamesTheRevisionOfItsSource) {
  const SourceRevision revision = source_revision();
  const Json greeting = client.greeting("server_info");
  EXPECT_EQ(greeting["commit"].as_string(), revision.commit);
  EXPECT_EQ(greeting["date"].as_string(), revision.date);
  // The expression has to match the whole text, so a date followed by a time would fail.
  EXPECT_THAT(greeting["date"].as_string(), testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}"));
}

// The second server gets the same address and the same data folder. It ends with 0, not 3, because
// the address is held by a server of its own kind. A start that got as far as the logs would have
// left a korvane.prev.log, so its absence shows that the first one's log was not moved.
TEST_F(Startup, ASecondInstanceLeavesTheFirstAndItsLogAlone) {
  const std::string address = to_string(server.address());
  const Ending second = try_to_start(address, server.data().path());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.console, fmt::format("not starting: another Korvane server already answers on {}\n", address));
  EXPECT_FALSE(fs::exists(server.data() / "logs/korvane.prev.log"));
  EXPECT_EQ(client.request("workspace_list")["type"], "workspaces");
}

TEST(FailedStartup, EndsWithStatus3) {
  const TempDir data;
  // Port 0 has the system pick a free port, which local_address() then tells. The stranger listens
  // but never accepts: a connection to it succeeds, yet nothing answers.
  const SocketAddress any_port = SocketAddress::parse("127.0.0.1:0").value();
  Socket stranger = Socket::create_for(any_port).value();
  ASSERT_TRUE(stranger.bind(any_port) && stranger.listen());
  const std::string taken = to_string(stranger.local_address());

  // The first reason names port 4911 although the address has none: the default port is added
  // before the address is parsed.
  const std::pair<std::string, std::string> cases[] = {
      {"localhost", "localhost:4911: invalid socket address syntax"},
      {taken, taken + " is held by something that does not speak this protocol"},
  };
  for (const auto& [address, reason] : cases) {
    const Ending ending = try_to_start(address, data.path());
    EXPECT_EQ(ending.status, 3);
    EXPECT_THAT(ending.console, EndsWith(fmt::format("not starting: {}\n", reason)));
  }
}

TEST_F(Startup, WarnsWhenOtherMachinesCanConnect) {
  const std::string address = fmt::format("0.0.0.0:{}", server.address().port);
  // A running process keeps the environment it was given, so the new address counts only from the
  // next start.
  server.environment()["KORVANE_LISTEN"] = address;
  server.start();
  EXPECT_TRUE(server.logs(fmt::format("listening beyond loopback on {}: no authentication", address)));
}

TEST_F(Startup, ShowsEarlierCrashesUntilAClientAcknowledgesThem) {
  server.data().write("logs/gui.crashraw", "exited with code 3");
  server.start();
  EXPECT_THAT(server.console(), HasSubstr("crash: 1 record(s) waiting to be reported\n"));
  // Two clients, because an acknowledgement by one has to reach the other: `second` sends nothing
  // and still gets the empty list.
  TestClient first(server.address());
  TestClient second(server.address());
  EXPECT_EQ(first.greeting("crash_state")["crashes"][0]["summary"], "the server exited with code 3");

  first.send("acknowledge_crashes");
  EXPECT_EQ(first.await("crash_state")["crashes"].size(), 0U);
  EXPECT_EQ(second.await("crash_state")["crashes"].size(), 0U);
  // The acknowledgement must also outlast the process, so a further start may not find the record
  // again.
  server.start();
  EXPECT_EQ(TestClient(server.address()).greeting("crash_state")["crashes"].size(), 0U);
}

// EXPECT_EXIT runs the statement in a process of its own, so the exit it expects does not end the
// test program. The status 137 is 128 + 9, the number of SIGKILL.
TEST(TestServerDeathTest, FailsTheTestOfAServerThatDied) {
  const auto lose_server = [] {
    TestServer server;
    kill(server.process().id(), SIGKILL);
    server.process().wait();
  };
  EXPECT_EXIT(lose_server(), testing::ExitedWithCode(EXIT_FAILURE), "exit status 137");
}

TEST(Installation, RunsFromWhereItIsPut) {
  const TempDir scratch;
  TestServer::install(scratch / "a");
  // The rename after installing makes any absolute path to the first folder useless, so the server
  // has to find its files from where its program lies now.
  fs::rename(scratch / "a", scratch / "b");
  scratch.write("b/bin/portable.txt", "");

  ChildProcess server({scratch / "b/bin/korvane-server", "--listen=0"},
                      {{"KORVANE_SCRIPTS_URL", "http://127.0.0.1:1/"}}, scratch / "console");
  // The log may not exist yet while this polls, which counts as empty text. `server` is declared
  // after `scratch` and so is killed before its folder is removed.
  EXPECT_TRUE(
      eventually([&] { return read_file(scratch / "b/bin/data/logs/korvane.log").value_or("").contains("ws://"); }));
}

}  // namespace
}  // namespace korvane
