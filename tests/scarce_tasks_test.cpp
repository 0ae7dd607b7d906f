// The server where the system allows the process few tasks, threads included.
#include "core/files.h"
#include "core/list_folder.h"
#include "support/decoding.h"
#include "support/eventually.h"
#include "support/idle_connections.h"
#include "support/pids_cgroup.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::ContainsRegex;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

const Settings UART = {{"line", "0"}, {"baud", "1000000"}};
/// How long a start may take to serve or to end, where it cannot have all the threads it would start.
constexpr auto START_PATIENCE = 15s;

std::optional<PidsCgroup> cgroup_of(std::uint64_t tasks, std::string& reason) {
  std::optional<PidsCgroup> cgroup = PidsCgroup::make(reason);
  if (cgroup && !cgroup->limit(tasks)) reason = "the cgroup takes no limit";
  return cgroup;
}

/// Moves itself into the cgroup, then becomes the server, so that the server is in there from its first instruction.
Path write_entry(const TempDir& folder, const PidsCgroup& cgroup) {
  const Path shell = folder.write("in_cgroup.sh", fmt::format("#!/bin/sh\necho $$ >'{}'\nexec '{}' \"$@\"\n",
                                                              cgroup.processes_file(), TestServer::program().string()));
  fs::permissions(shell, fs::perms::owner_exec, fs::perm_options::add);
  return shell;
}

std::vector<Path> crash_records(const TempDir& data) {
  std::vector<Path> records = list_folder(data / "logs");
  std::erase_if(records, [](const Path& path) { return path.extension() != ".crash"; });
  return records;
}

/// The owner's first steps: the greeting, a demo RV60's workspace, and a UART decoder, whose reply is returned.
Json owners_round(const SocketAddress& server) {
  TestClient client(server);
  EXPECT_EQ(client.greeting("server_info")["protocol"], 8);
  EXPECT_EQ(client.open("rv60")["type"], "hello");
  return client.request("add_decoder", R"("file_name":"uart.js",)" + values_field(UART));
}

TEST(ScarceTasks, TheOwnersRoundIsAnsweredInFullWithinThirtySix) {
  std::string reason;
  const std::optional<PidsCgroup> cgroup = cgroup_of(36, reason);
  if (!cgroup) GTEST_SKIP() << reason;
  TestServer server({}, [&](TestServer& server) {
    install_example_script(server, "uart.js");
    server.executable() = write_entry(server.data(), *cgroup);
  });
  const Json added = owners_round(server.address());
  EXPECT_EQ(added["error"], nullptr);
  EXPECT_EQ(added["instance_name"], "UART on UART TX");
  EXPECT_THAT(crash_records(server.data()), IsEmpty());
}

/// Fewer tasks than the threads that the server starts, or so few that its sessions and script runs find none.
TEST(ScarceTasks, WithFewerTheOwnerIsServedOrTheStartEndsAtOnceSayingWhy) {
  for (const std::uint64_t tasks : {24, 12}) {
    SCOPED_TRACE(fmt::format("at most {} tasks", tasks));
    std::string reason;
    const std::optional<PidsCgroup> cgroup = cgroup_of(tasks, reason);
    if (!cgroup) GTEST_SKIP() << reason;
    const TempDir data;
    data.write("scripts-library-v3/uart.js", read_file(examples_dir() / "scripts" / "uart.js").value());
    // Bound but not listening, it keeps others off the port and lets the server on.
    const SocketAddress any_port = SocketAddress::parse("127.0.0.1:0").value();
    Socket reservation = Socket::create_for(any_port).value();
    ASSERT_TRUE(reservation.bind(any_port));
    const SocketAddress address = reservation.local_address();
    const Environment environment{{"KORVANE_LISTEN", to_string(address)},
                                  {"KORVANE_DATA_DIR", data.path()},
                                  {"HOME", data / "home"},
                                  {"TZ", ":/etc/localtime"},
                                  {"KORVANE_HW_SIMULATE", ""},
                                  {"KORVANE_SCRIPTS_URL", "http://127.0.0.1:1/script_list.xml"}};
    const TempDir scratch;
    ChildProcess process({write_entry(scratch, *cgroup)}, environment, data / "console.txt");
    const auto console = [&] { return read_file(data / "console.txt").value_or(""); };

    const auto deadline = Clock::now() + START_PATIENCE;
    bool listens = false;
    while (!(listens = console().contains(" — ws://")) && !process.exit_status() && Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    if (listens) {
      const Json added = owners_round(address);
      // A decoder whose run finds no thread is refused, saying so.
      if (!added["error"].is_null()) {
        EXPECT_THAT(added["error"].as_string(), StartsWith("the system would start no thread: "));
      }
      EXPECT_EQ(process.exit_status(), std::nullopt);
    } else {
      ASSERT_NE(process.exit_status(), std::nullopt) << "neither served nor ended:\n" << console();
      EXPECT_EQ(process.exit_status(), 3);
      EXPECT_THAT(console(), ContainsRegex("\nnot starting: could not start the thread '[a-z-]+': [^\n]+\n$"));
    }
    EXPECT_THAT(console(), Not(ContainsRegex("panicked")));
    EXPECT_THAT(crash_records(data), IsEmpty());
  }
}

/// Where the system would start no more threads, each command that would need one fails alone, saying why, and one that
/// can do without gets by on its session's thread.
TEST(ScarceTasks, WhereNoThreadCanStartOnlyWhatNeedsOneFails) {
  std::string reason;
  const std::optional<PidsCgroup> cgroup = PidsCgroup::make(reason);
  if (!cgroup) GTEST_SKIP() << reason;
  TestServer server({}, [&](TestServer& server) {
    install_example_script(server, "uart.js");
    server.executable() = write_entry(server.data(), *cgroup);
  });
  TestClient owner(server.address());
  owner.open("rv60");
  ASSERT_EQ(owner.capture(R"("samples":100000)")["state"], "done");
  // Those that linger after their work would make room again as they end.
  constexpr std::string_view PASSING[] = {"job", "capture", "relay", "parallel", "script", "script helper"};
  ASSERT_TRUE(eventually([&] {
    const std::multiset<std::string> names = server.thread_names();
    return std::ranges::none_of(PASSING, [&](std::string_view name) { return names.contains(std::string(name)); });
  }));
  ASSERT_TRUE(cgroup->limit(cgroup->tasks()));

  const std::string refused = "the system would start no thread: Resource temporarily unavailable";
  // The session's thread that waits serves one more client, and no other finds a thread.
  const TestClient second(server.address());
  EXPECT_ANY_THROW(TestClient{server.address()});
  EXPECT_TRUE(server.logs("could not serve a connection: " + refused));

  const Bytes tile = owner.request_binary("tile", R"("first":0,"spp":10,"width":1000,"channels":[0,1,2,3])");
  EXPECT_FALSE(tile.empty());
  EXPECT_EQ(owner.request("add_decoder", R"("file_name":"uart.js",)" + values_field(UART))["error"], refused);
  owner.send("save_workspace", fmt::format(R"("path":{})", json_string((server.data() / "run.korv").string())));
  EXPECT_EQ(owner.await("io_done")["error"], refused);

  ASSERT_TRUE(cgroup->limit(std::nullopt));
  EXPECT_EQ(owners_round(server.address())["error"], nullptr);
  EXPECT_THAT(crash_records(server.data()), IsEmpty());
}

/// Refusals counted while the thread that logs the counts could not start are logged once it can, with the span that
/// they were counted over.
TEST(ScarceTasks, RefusalsAreCountedUntilTheirThreadStartsAndThenLoggedWithTheirSpan) {
  if (!IdleConnections::can_be_another_account()) GTEST_SKIP() << "only root can start a client as another account";
  std::string reason;
  const std::optional<PidsCgroup> cgroup = PidsCgroup::make(reason);
  if (!cgroup) GTEST_SKIP() << reason;
  TestServer server({}, [&](TestServer& server) { server.executable() = write_entry(server.data(), *cgroup); });
  // Once the first look at the catalogue has ended, whose thread would make room as it went.
  ASSERT_TRUE(eventually([&] {
    const std::multiset<std::string> names = server.thread_names();
    return !names.contains("catalogue") && !names.contains("script-sync");
  }));
  ASSERT_TRUE(cgroup->limit(cgroup->tasks()));
  IdleConnections(server.address().port, 3, false, true).outcome();
  const auto first = Clock::now();
  ASSERT_TRUE(server.logs("refused a connection from another account"));
  // Long enough for a span that is not a second.
  std::this_thread::sleep_until(first + 2500ms);

  ASSERT_TRUE(cgroup->limit(std::nullopt));
  IdleConnections(server.address().port, 1, false, true).outcome();
  EXPECT_TRUE(eventually([&] { return refusals_in(server.console(), "another account") == 4; })) << server.console();
  EXPECT_THAT(server.console(), ContainsRegex("refused 3 connections from another account \\(uid [0-9]+\\) in the last "
                                              "[2-9] seconds\n"));
}

std::size_t count_of(std::string_view part, std::string_view text) {
  std::size_t count = 0;
  for (std::size_t found = text.find(part); found != std::string_view::npos; found = text.find(part, found + 1))
    ++count;
  return count;
}

/// Where libusb cannot start the thread that it needs for the bus's events, the log says once what is missing and
/// why, and the listings every 0.5 s that try again say nothing more.
TEST(ScarceTasks, WhereLibusbCannotStartTheLogSaysOnceWhy) {
  const auto with_libusb = [](TestServer& server) { server.environment().erase("KORVANE_HW_SIMULATE"); };
  {
    const TestServer plain({}, with_libusb);
    if (!eventually([&] { return plain.thread_names().contains("libusb_event"); })) {
      GTEST_SKIP() << "libusb starts no thread of its own here";
    }
  }
  Environment threadless = preloading(THREADS_LIBRARY);
  threadless.emplace("KORVANE_THREADLESS_THREAD", "chores");
  TestServer server(threadless, with_libusb);
  EXPECT_TRUE(
      server.logs("\nusb: no device on USB can be listed or opened until libusb starts, which it would not (Other "
                  "error), as it starts a thread of its own and the system would start no thread: Resource "
                  "temporarily unavailable\n"));
  // The scripts folder is looked at every 2 s, by when the devices have been listed again four times.
  server.data().write(server.scripts_dir() / "later.js", "/* <VERSION>1</VERSION> */");
  ASSERT_TRUE(server.logs("scripts: 1 installed"));
  EXPECT_EQ(count_of("usb: ", server.console()), 1) << server.console();
  EXPECT_LE(count_of("TK800 enumeration unavailable", server.console()), 1) << server.console();
}

}  // namespace
}  // namespace korvane
